/*
 * Builds the sorted, deduplicated list of image MIME types for all readable formats by asking the
 * shared MIME database what a file named with each of their extensions would be.
 */
#include "app/desktop/mime_types.h"

#include <QMimeDatabase>
#include <set>

#include "io/format_registry.h"

namespace qv {

QStringList ReadableMimeTypes() {
  const QMimeDatabase database;
  std::set<QString> types;
  for (const TImFileFormatInfo& info : FormatRegistry::Instance().Entries()) {
    if (!info.CanRead()) continue;
    for (const QString& extension :
         QString::fromStdString(info.Extensions).split(';', Qt::SkipEmptyParts)) {
      for (const QMimeType& type :
           database.mimeTypesForFileName(QStringLiteral("picture.") + extension.toLower())) {
        if (type.name().startsWith(QLatin1String("image/"))) types.insert(type.name());
      }
    }
  }
  return QStringList(types.begin(), types.end());
}

}  // namespace qv
