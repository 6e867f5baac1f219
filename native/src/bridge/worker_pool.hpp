#pragma once
// The bridge's worker pool: a fixed set of threads that run the blocking calls. Owned by the
// runtime; its threads run until the process ends.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace skyloom::bridge {

// Threads that run queued jobs in queue order, one job per thread at a time. A new job goes to
// the thread that went idle last, whose core and caches are still warm. A thread that finishes a
// job watches the queue for a few microseconds before it sleeps: a caller that waits for each
// result before its next call then finds it awake.
class WorkerPool {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void run() noexcept = 0;
  };

  // Threads start with start(), once the owner is fully built.
  explicit WorkerPool(unsigned threads);
  void start();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  template <class F>
  void post(F&& f) {
    struct Bound final : Job {
      explicit Bound(F&& f) : f(std::forward<F>(f)) {}
      void run() noexcept override { f(); }
      std::decay_t<F> f;
    };
    push(std::make_unique<Bound>(std::forward<F>(f)));
  }

  unsigned size() const { return size_; }

 private:
  // Waits on its own condition variable under mutex_, so that a push wakes exactly the thread it
  // picked. (No atomic-wait semaphores: their fallback on Windows toolchains loses wake-ups.)
  struct Worker {
    std::mutex mutex;  // pairs with wake
    std::condition_variable wake;
    std::atomic<bool> woken{false};
  };
  // Guards queue_ and idle_. Held for a few instructions only, so it spins instead of asking the
  // kernel to park the thread: many callers at once then cost no system calls.
  class SpinLock {
   public:
    void lock() {
      while (flag_.exchange(true, std::memory_order_acquire))
        while (flag_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { flag_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> flag_{false};
  };
  void push(std::unique_ptr<Job> job);
  void work(Worker& self) noexcept;

  unsigned size_;
  SpinLock lock_;  // guards queue_ and idle_
  std::deque<std::unique_ptr<Job>> queue_;
  std::vector<Worker*> idle_;        // most recently idle last
  std::atomic<size_t> queued_{0};    // queue_.size(), for the watchers
  std::atomic<size_t> watching_{0};  // threads watching the queue before they sleep
};

}  // namespace skyloom::bridge
