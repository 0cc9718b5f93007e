// The guard that keeps a second copy of the window from starting: a per-user lock file named
// "Kelvoro_Quorvane.lock" in the runtime folder ($XDG_RUNTIME_DIR, else the temporary folder). A
// copy that crashed leaves a lock that the next start recognises as stale and takes over.
#pragma once

#include <memory>
#include <string>

class QLockFile;

namespace qv {

inline constexpr char kSingleInstanceName[] = "Kelvoro_Quorvane";

class SingleInstanceLock {
 public:
  // `folder` is where the lock file lives; empty means the runtime folder.
  explicit SingleInstanceLock(const std::string& folder = std::string());
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another copy holds the lock; otherwise this object holds it until it is destroyed
  // (or, where no lock file can be made at all, nothing is held and the start goes on).
  bool Acquire();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace qv
