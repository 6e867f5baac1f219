#include "bridge/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace skyloom::bridge {
namespace {

// How long a thread that finished a call watches for the next one while calls come back to
// back: about what a caller needs to wake up on the result and make its next call.
constexpr int64_t kWatchNs = 30'000;
// A push that comes this soon after a delivery means calls come back to back.
constexpr int64_t kBackToBackNs = 30'000;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

int64_t WorkerPool::now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WorkerPool::SpinLock::lock() noexcept {
  int spins = 0;
  while (flag_.exchange(true, std::memory_order_acquire)) {
    while (flag_.load(std::memory_order_relaxed)) {
      if (++spins < 128)
        cpu_relax();
      else
        std::this_thread::yield();  // the holder was preempted: let it run
    }
  }
}

WorkerPool::WorkerPool(unsigned threads) : size_(threads) {}

void WorkerPool::start() {
  // The watch counts pauses rather than reading the clock; a pause takes from a few to over a
  // hundred cycles depending on the processor, so measure it. The shortest of a few tries is
  // the one not disturbed by other work.
  constexpr uint32_t kProbe = 2000;
  int64_t best = INT64_MAX;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int64_t begin = now_ns();
    for (uint32_t i = 0; i < kProbe; ++i) cpu_relax();
    best = std::min(best, now_ns() - begin);
  }
  best = std::max<int64_t>(best, 1);
  watch_spins_ =
      static_cast<uint32_t>(std::clamp<int64_t>(kWatchNs * kProbe / best, 1000, 1 << 20));

  const unsigned wanted = size_;
  std::vector<Worker*> workers;
  workers.reserve(wanted);
  for (unsigned i = 0; i < wanted; ++i) {
    workers.push_back(new Worker());  // lives as long as its thread, which never ends
    if (i < kMaxWatchers) {
      workers[i]->bit = uint64_t{1} << i;
      by_bit_[i] = workers[i];
    }
  }
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      std::thread([this, worker = workers[i]] { work(*worker); }).detach();
    } catch (...) {
      if (i == 0) throw;
      size_ = i;  // the system gave fewer threads: run with those
      for (unsigned j = i; j < wanted; ++j) {
        if (j < kMaxWatchers) by_bit_[j] = nullptr;
        delete workers[j];
      }
      return;
    }
  }
}

void WorkerPool::push(Job* job) noexcept {
  job->next_ = nullptr;
  if (!back_to_back_.load(std::memory_order_relaxed)) {
    int64_t last = last_delivery_ns_.load(std::memory_order_relaxed);
    if (last != 0 && now_ns() - last < kBackToBackNs)
      back_to_back_.store(true, std::memory_order_relaxed);
  }
  // A watching thread, awake already: no lock and no system call. Queued jobs go first, so
  // a job is handed straight over only while none waits.
  if (queued_.load(std::memory_order_seq_cst) == 0) {
    uint64_t watching = watching_.load(std::memory_order_relaxed);
    while (watching) {
      const unsigned i = 63 - static_cast<unsigned>(__builtin_clzll(watching));
      if (watching_.compare_exchange_weak(watching, watching & ~(uint64_t{1} << i),
                                          std::memory_order_acquire, std::memory_order_relaxed)) {
        by_bit_[i]->handed.store(job, std::memory_order_release);
        return;
      }
    }
  }
  lock_.lock();
  if (Worker* sleeper = sleepers_) {
    sleepers_ = sleeper->next;
    sleeper->handed.store(job, std::memory_order_release);
    lock_.unlock();
    try {
      std::lock_guard sync(sleeper->mutex);  // it is waiting now, or has not yet looked
    } catch (...) {
      // Without the lock the notification may come before the sleeper waits; it looks at
      // `handed` before it waits, so only a wait that had just begun could miss it.
    }
    sleeper->wake.notify_one();
    return;
  }
  // Every thread is busy, or is watching and has not seen this yet: the watchers look at the
  // queue's length too.
  if (tail_)
    tail_->next_ = job;
  else
    head_ = job;
  tail_ = job;
  queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
  lock_.unlock();
}

WorkerPool::Job* WorkerPool::pop_queue() noexcept {
  Job* job = head_;
  if (job) {
    head_ = job->next_;
    if (!head_) tail_ = nullptr;
    queued_.store(queued_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  }
  return job;
}

WorkerPool::Job* WorkerPool::take_queued() noexcept {
  lock_.lock();
  Job* job = pop_queue();
  lock_.unlock();
  return job;
}

void WorkerPool::work(Worker& self) noexcept {
  Job* done = nullptr;  // run, not yet delivered
  for (;;) {
    const bool watching = done && self.bit && back_to_back_.load(std::memory_order_relaxed);
    // A thread that would watch alone takes its place before the result goes out: a caller
    // that answers the result at once then finds it awake. With others watching already, it
    // posts first and joins them afterwards, so that no push picks a thread still posting.
    bool early = false;
    if (watching && queued_.load(std::memory_order_relaxed) == 0 &&
        watching_.load(std::memory_order_relaxed) == 0) {
      watching_.fetch_or(self.bit, std::memory_order_seq_cst);
      early = true;
    }
    int64_t delivered_at = 0;
    if (done) {
      done->deliver();
      delivered_at = now_ns();
      last_delivery_ns_.store(delivered_at, std::memory_order_relaxed);
    }
    Job* next = watching ? watch(self, early, delivered_at) : nullptr;
    if (!next) next = sleep(self);
    next->run();  // jobs catch their own failures
    done = next;
  }
}

WorkerPool::Job* WorkerPool::watch(Worker& self, bool watching, int64_t delivered_at) noexcept {
  for (;;) {
    if (!watching) {
      if (queued_.load(std::memory_order_seq_cst) != 0)
        if (Job* job = take_queued()) return job;
      watching_.fetch_or(self.bit, std::memory_order_seq_cst);
      watching = true;
    }
    bool queue_seen = false;
    for (uint32_t i = 0; i < watch_spins_; ++i) {
      if (Job* job = self.handed.load(std::memory_order_acquire)) {
        self.handed.store(nullptr, std::memory_order_relaxed);
        return job;
      }
      if (queued_.load(std::memory_order_relaxed) != 0) {
        queue_seen = true;
        break;
      }
      cpu_relax();
    }
    // Leave the watchers, unless a push has claimed this thread already.
    if (!(watching_.fetch_and(~self.bit, std::memory_order_acq_rel) & self.bit))
      return await_handed(self);
    watching = false;
    if (queue_seen) continue;  // take the queued job, or watch on if another thread took it
    // Nobody came. Unless other threads delivered since, calls no longer come back to back.
    if (last_delivery_ns_.load(std::memory_order_relaxed) <= delivered_at)
      back_to_back_.store(false, std::memory_order_relaxed);
    return nullptr;
  }
}

// A push cleared this thread's bit and stores its job right after.
WorkerPool::Job* WorkerPool::await_handed(Worker& self) noexcept {
  Job* job;
  for (int spins = 0; !(job = self.handed.load(std::memory_order_acquire)); ++spins) {
    if (spins < 128)
      cpu_relax();
    else
      std::this_thread::yield();  // the pusher was preempted: let it run
  }
  self.handed.store(nullptr, std::memory_order_relaxed);
  return job;
}

WorkerPool::Job* WorkerPool::sleep(Worker& self) noexcept {
  lock_.lock();
  Job* job = pop_queue();
  if (!job) {
    self.next = sleepers_;
    sleepers_ = &self;
  }
  lock_.unlock();
  if (job) return job;
  std::unique_lock lock(self.mutex);
  self.wake.wait(lock, [&] { return (job = self.handed.load(std::memory_order_acquire)); });
  self.handed.store(nullptr, std::memory_order_relaxed);
  return job;
}

}  // namespace skyloom::bridge
