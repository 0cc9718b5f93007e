// The shared work pool: tasks run, bands cover every index once, a band job asked for from
// inside a pool whose every thread is busy still finishes (the caller takes the bands), and an
// exception of a band comes back to the caller.
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WorkPool, BandsCoverEveryIndexOnce) {
  qv::WorkPool pool(3);
  for (int bands : {1, 2, 3, 7, 64}) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(bands));
    pool.RunBands(bands, [&](int band) { seen[static_cast<size_t>(band)]++; });
    for (int i = 0; i < bands; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)].load(), 1) << bands;
  }
  pool.RunBands(0, [](int) { FAIL() << "no band to run"; });
}

// Every pool thread runs a task that itself splits work into bands: nobody is free to help, so
// each task runs its own bands, and all finish.
TEST(WorkPool, BandsInsideBusyTasksFinish) {
  qv::WorkPool pool(2);
  constexpr int kTasks = 6;
  std::vector<std::promise<int>> results(kTasks);
  for (int t = 0; t < kTasks; ++t) {
    pool.Submit([&pool, &results, t] {
      std::atomic<int> sum{0};
      pool.RunBands(8, [&sum](int band) { sum += band; });
      results[static_cast<size_t>(t)].set_value(sum.load());
    });
  }
  for (auto& result : results) {
    EXPECT_EQ(result.get_future().get(), 28);  // 0 + 1 + … + 7
  }
}

TEST(WorkPool, ABandsExceptionReachesTheCaller) {
  qv::WorkPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.RunBands(5,
                             [&ran](int band) {
                               ++ran;
                               if (band == 3) throw std::runtime_error("band 3");
                             }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 5);  // the other bands still ran
  pool.Reserve(4);
  EXPECT_EQ(pool.ThreadCount(), 4);
}

}  // namespace

// A codec's own threads: all processors for a caller with nothing else running; while every
// processor has a busy pool thread, one for each of those tasks (and one for anyone else); all
// again once the tasks are done.
TEST(WorkPool, ThreadsForCallerShareTheProcessors) {
  const int processors = qv::ProcessorCount();
  EXPECT_EQ(qv::ThreadsForCaller(), processors);
  std::vector<int> seen(static_cast<size_t>(processors));
  {
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> recorded{0};
    qv::WorkPool pool(processors);  // last: its threads end before what they wait on goes
    for (int t = 0; t < processors; ++t) {
      pool.Submit([&, t] {
        ++started;
        while (started.load() < processors) std::this_thread::yield();
        seen[static_cast<size_t>(t)] = qv::ThreadsForCaller();
        ++recorded;
        released.wait();
      });
    }
    while (recorded.load() < processors) std::this_thread::yield();
    EXPECT_EQ(qv::ThreadsForCaller(), 1);
    release.set_value();
  }
  // The pool has joined its threads: nobody is busy any more.
  EXPECT_EQ(qv::ThreadsForCaller(), processors);
  for (int t = 0; t < processors; ++t) EXPECT_EQ(seen[static_cast<size_t>(t)], 1) << t;
}
