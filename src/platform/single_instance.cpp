#include "platform/single_instance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include "platform/app_folder.h"

namespace qv {

SingleInstanceLock::SingleInstanceLock(const std::string& folder) {
  std::string base = folder;
  if (base.empty()) {
    base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (base.empty()) base = QDir::tempPath().toStdString();
  }
  path_ = WithTrailingSeparator(base) + kSingleInstanceName + ".lock";
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(path_));
  // Held for the life of the program: only a lock whose owner is gone counts as stale.
  lock_->setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::Acquire() {
  if (lock_->isLocked() || lock_->tryLock(0)) return true;
  // Only another live holder refuses the start; a folder where no lock can be made does not.
  return lock_->error() != QLockFile::LockFailedError;
}

}  // namespace qv
