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
//
// A watching thread is claimed without the pool's lock, so that callers on many threads hand
// their jobs over side by side; the lock serves the queue and the sleepers only.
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
  // One per thread. A sleeping thread is on the sleepers' stack and waits on its own condition
  // variable, so that a push wakes exactly the thread it picked. A watching thread has its bit
  // set in `watching_`; a push that clears the bit owns the thread and hands it the job in
  // `handed`. (No atomic-wait semaphores: their fallback on Windows toolchains loses wake-ups.)
  struct alignas(64) Worker {
    Worker* next = nullptr;  // on the sleepers' stack, under the pool's lock
    std::atomic<Job*> handed{nullptr};
    uint64_t bit = 0;  // in watching_; 0 for threads past the mask's width, which never watch
    std::mutex mutex;  // pairs with wake
    std::condition_variable wake;
  };
  // Guards the queue and the sleepers. Held for a few instructions only, so it spins (pausing,
  // and yielding only after a while) instead of asking the kernel to park the thread.
  class SpinLock {
   public:
    void lock() noexcept;
    void unlock() noexcept { flag_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> flag_{false};
  };
  static constexpr unsigned kMaxWatchers = 64;  // the width of watching_

  void work(Worker& self) noexcept;
  // nullptr: nobody came. `watching`: the thread has its bit set already.
  Job* watch(Worker& self, bool watching, int64_t delivered_at) noexcept;
  Job* sleep(Worker& self) noexcept;
  Job* take_queued() noexcept;
  Job* pop_queue() noexcept;  // under lock_
  static Job* await_handed(Worker& self) noexcept;
  static int64_t now_ns() noexcept;

  unsigned size_;
  uint32_t watch_spins_ = 0;  // pauses in one watch, about kWatchNs long; measured in start()
  Worker* by_bit_[kMaxWatchers] = {};  // set in start(), before the first push
  // The fields that every call touches, each on its own cache line: a push reads the first two
  // and claims a watcher in the first; a delivery writes the last.
  alignas(64) std::atomic<uint64_t> watching_{0};  // the watching threads nobody has claimed
  alignas(64) std::atomic<uint32_t> queued_{0};    // the queue's length, for watchers to see
  // Whether calls arrive back to back: set by a push that comes soon after a delivery, cleared
  // by a watch that saw no job while no other thread delivered either.
  alignas(64) std::atomic<bool> back_to_back_{false};
  std::atomic<int64_t> last_delivery_ns_{0};
  alignas(64) SpinLock lock_;
  Job* head_ = nullptr;  // the queue, oldest first; non-empty only while every thread is busy
                         // or, watching, is about to see it
  Job* tail_ = nullptr;
  Worker* sleepers_ = nullptr;  // most recently idle first
};

}  // namespace skyloom::bridge
