// quorvane-mime-types OUT: writes the MIME types of the pictures Quorvane reads into OUT, one a
// line, sorted. It runs at build time for the desktop file, the metainfo and the file-manager
// actions, so a format that gains a reader in the format table joins them by itself. The types
// are those the shared MIME database gives the extensions of every format with a reader; only
// image types are kept (an extension such as PS or PDF also names documents that are not read).
#include <QMimeDatabase>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <fstream>
#include <set>

#include "io/format_registry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvane-mime-types OUT\n");
    return 2;
  }
  const QMimeDatabase database;
  std::set<QString> types;
  for (const TImFileFormatInfo& info : qv::FormatRegistry::Instance().Entries()) {
    if (!info.CanRead()) continue;
    for (const QString& extension :
         QString::fromStdString(info.Extensions).split(';', Qt::SkipEmptyParts)) {
      for (const QMimeType& type :
           database.mimeTypesForFileName(QStringLiteral("picture.") + extension.toLower())) {
        if (type.name().startsWith(QLatin1String("image/"))) types.insert(type.name());
      }
    }
  }
  if (types.empty()) {
    std::fprintf(stderr, "quorvane-mime-types: the MIME database knows none of the extensions\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (const QString& type : types) out << type.toStdString() << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "quorvane-mime-types: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
