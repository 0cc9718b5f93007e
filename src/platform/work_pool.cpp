#include "platform/work_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace qv {

namespace {

// Pool threads running a task, over every pool; and whether this thread is one of them.
std::atomic<int> gBusyThreads{0};
thread_local bool tBusy = false;

}  // namespace

int ThreadsForCaller() {
  const int others = gBusyThreads.load(std::memory_order_relaxed) - (tBusy ? 1 : 0);
  return std::max(1, ProcessorCount() - others);
}

int ProcessorCount() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min(hw, 256u));
}

WorkPool& WorkPool::Shared() {
  static WorkPool pool(ProcessorCount());
  return pool;
}

WorkPool::WorkPool(int threads) {
  Reserve(threads);
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkPool::Reserve(int threads) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (static_cast<int>(threads_.size()) < threads) threads_.emplace_back([this] { Loop(); });
}

int WorkPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

void WorkPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkPool::Loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    gBusyThreads.fetch_add(1, std::memory_order_relaxed);
    tBusy = true;
    task();
    tBusy = false;
    gBusyThreads.fetch_sub(1, std::memory_order_relaxed);
  }
}

namespace {

// The shared state of one RunBands call. Helpers hold it by shared pointer, so one that starts
// after the call returned finds no band left and touches nothing else.
struct BandJob {
  std::atomic<int> next{0};
  int bands = 0;
  const std::function<void(int)>* f = nullptr;
  std::mutex mutex;
  std::condition_variable finished;
  int done = 0;
  std::exception_ptr error;

  // Takes bands until none is left.
  void Take() {
    for (;;) {
      const int band = next.fetch_add(1);
      if (band >= bands) return;
      std::exception_ptr caught;
      try {
        (*f)(band);
      } catch (...) {
        caught = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (caught && !error) error = caught;
      if (++done == bands) finished.notify_all();
    }
  }
};

}  // namespace

void WorkPool::RunBands(int bands, const std::function<void(int band)>& f) {
  if (bands <= 0) return;
  if (bands == 1) {
    f(0);
    return;
  }
  auto job = std::make_shared<BandJob>();
  job->bands = bands;
  job->f = &f;
  {
    // Bands go before waiting files: they belong to work that has already started.
    std::lock_guard<std::mutex> lock(mutex_);
    const int helpers = std::min(bands - 1, static_cast<int>(threads_.size()));
    for (int i = 0; i < helpers; ++i) queue_.push_front([job] { job->Take(); });
  }
  wake_.notify_all();
  job->Take();
  std::unique_lock<std::mutex> lock(job->mutex);
  job->finished.wait(lock, [&job] { return job->done == job->bands; });
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace qv
