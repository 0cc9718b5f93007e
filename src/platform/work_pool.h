// One pool of worker threads for the whole process. The conversion run hands it whole files; the
// operations that split one image into bands (the resampler) hand it their bands. Sharing one
// pool keeps the machine's cores busy without putting more threads on them than there are: when
// every pool thread is busy with a file, a band job runs entirely on the thread that asked for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class WorkPool {
 public:
  // The process's pool: as many threads as processors to start with.
  static WorkPool& Shared();

  explicit WorkPool(int threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Makes sure the pool has at least `threads` threads (it never shrinks).
  void Reserve(int threads);
  int ThreadCount() const;

  // Runs `task` on a pool thread, after the tasks submitted before it. The task must not throw.
  void Submit(std::function<void()> task);

  // Runs f(0) … f(bands − 1), possibly at the same time, and returns when all have run. The
  // calling thread takes bands itself and idle pool threads help; it never waits for a band that
  // nobody has taken, so a pool thread may call this whatever the other threads are doing. The
  // first exception a band throws is thrown again here once every band has finished.
  void RunBands(int bands, const std::function<void(int band)>& f);

 private:
  void Loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Number of processors (at least 1).
int ProcessorCount();

// How many threads a piece of work on the calling thread (a codec's own encoder threads) should
// use: the processors that the busy threads of the work pools leave free, counting the caller's
// own, and at least 1. With several images worked on at a time every worker gets its share, so
// their threads together do not outnumber the processors; a lone conversion gets them all.
int ThreadsForCaller();

}  // namespace qv
