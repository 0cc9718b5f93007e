// The single-instance guard: a second holder is refused while the first lives, and a lock left
// behind by a copy that died does not keep the next start out.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_util.h"

namespace {

TEST(SingleInstanceLock, SecondCopyIsRefusedWhileTheFirstRuns) {
  qvtest::TempDir dir;
  {
    qv::SingleInstanceLock first(dir.Str());
    EXPECT_EQ(first.Path(), dir.Str() + "/Kelvoro_Quorvane.lock");
    ASSERT_TRUE(first.Acquire());
    EXPECT_TRUE(first.Acquire());  // asking again keeps it
    qv::SingleInstanceLock second(dir.Str());
    EXPECT_FALSE(second.Acquire());
  }
  qv::SingleInstanceLock next(dir.Str());
  EXPECT_TRUE(next.Acquire());
}

TEST(SingleInstanceLock, LockOfACopyThatDiedIsTakenOver) {
  qvtest::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* lock = new qv::SingleInstanceLock(dir.Str());  // never released: the copy "crashes"
    _exit(lock->Acquire() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "Kelvoro_Quorvane.lock"));
  qv::SingleInstanceLock next(dir.Str());
  EXPECT_TRUE(next.Acquire());
}

TEST(SingleInstanceLock, FolderWithoutRoomForALockDoesNotStopTheStart) {
  qvtest::TempDir dir;
  qvtest::WriteFileText(dir / "file", "");
  qv::SingleInstanceLock lock((dir / "file" / "sub").string());
  EXPECT_TRUE(lock.Acquire());
}

}  // namespace
