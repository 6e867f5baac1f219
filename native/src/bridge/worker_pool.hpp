#pragma once
// The bridge's worker pool: a fixed set of threads that run the blocking calls. Owned by the
// runtime; its threads run until the process ends.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

namespace skyloom::bridge {

// Threads that run queued jobs in queue order, one job per thread at a time. An idle thread
// sleeps until a job is handed to it: each job wakes at most one thread, the one that went idle
// last, whose core and caches are still warm. Only while calls arrive back to back (the next one
// comes within microseconds of the last result) does the thread that finished a call watch for
// the next one for a bounded number of spins instead of sleeping; at any slower rate nobody
// spins, and an idle pool uses no processor time at all.
class WorkerPool {
 public:
  // A queued job, owned by the pool from push() until deliver(). run() does the work and keeps
  // its outcome; deliver() hands the outcome on and frees the job. While calls come back to
  // back, the thread starts to watch between the two, so that a caller that answers the outcome
  // at once finds it awake.
  class Job {
   public:
    virtual void run() noexcept = 0;
    virtual void deliver() noexcept = 0;  // the last touch: the job is gone afterwards

   protected:
    Job() = default;
    ~Job() = default;

   private:
    friend class WorkerPool;
    Job* next_ = nullptr;  // in the queue, under the pool's lock
  };

  // Threads start with start(), once the owner is fully built.
  explicit WorkerPool(unsigned threads);
  void start();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job (never fails: the queue is a list through the jobs themselves).
  void push(Job* job) noexcept;

  // Runs f on a pool thread.
  template <class F>
  void post(F&& f) {
    struct Bound final : Job {
      explicit Bound(F&& f) : f(std::forward<F>(f)) {}
      void run() noexcept override { f(); }
      void deliver() noexcept override { delete this; }
      std::decay_t<F> f;
    };
    push(new Bound(std::forward<F>(f)));
  }

  unsigned size() const { return size_; }

 private:
  // One per thread. An idle thread is on the sleepers' or the watchers' stack; push() takes it
  // off and hands it the job in `handed`. A sleeper waits for it on its own condition variable,
  // so that a push wakes exactly the thread it picked. (No atomic-wait semaphores: their
  // fallback on Windows toolchains loses wake-ups.)
  struct alignas(64) Worker {
    Worker* next = nullptr;  // on a stack, under the pool's lock
    std::atomic<Job*> handed{nullptr};
    std::mutex mutex;  // pairs with wake
    std::condition_variable wake;
  };
  // Guards the queue and the stacks. Held for a few instructions only, so it spins (pausing, and
  // yielding only after a while) instead of asking the kernel to park the thread.
  class SpinLock {
   public:
    void lock() noexcept;
    void unlock() noexcept { flag_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> flag_{false};
  };

  void work(Worker& self) noexcept;
  Job* watch(Worker& self) noexcept;
  Job* sleep(Worker& self) noexcept;
  Job* pop_queue() noexcept;  // under lock_
  // The queue's oldest job, or else a place on `stack` (then the job comes through `handed`).
  Job* take_or_wait(Worker& self, Worker*& stack) noexcept;
  static int64_t now_ns() noexcept;

  unsigned size_;
  uint32_t watch_spins_ = 0;  // pauses in one watch, about kWatch long; measured in start()
  SpinLock lock_;
  Job* head_ = nullptr;  // the queue, oldest first; non-empty only while no thread is idle
  Job* tail_ = nullptr;
  Worker* sleepers_ = nullptr;  // most recently idle first
  Worker* watchers_ = nullptr;
  // Whether calls arrive back to back: set by a push that comes soon after a delivery, cleared
  // by a watch that saw no job.
  std::atomic<bool> back_to_back_{false};
  std::atomic<int64_t> last_delivery_ns_{0};
};

}  // namespace skyloom::bridge
