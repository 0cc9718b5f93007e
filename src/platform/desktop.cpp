#include "platform/desktop.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace qv {

bool OpenFolderInFileBrowser(const std::string& folder) {
  if (folder.empty()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

bool OpenDocument(const std::string& target) {
  const QString trimmed = QString::fromStdString(target).trimmed();
  if (trimmed.isEmpty()) return false;
  // A local path becomes a file URL; anything with a scheme stays as it is.
  const QUrl url =
      trimmed.startsWith('/') ? QUrl::fromLocalFile(trimmed) : QUrl(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace qv
