#include "bridge/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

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
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      auto* worker = new Worker();  // lives as long as its thread, which never ends
      std::thread([this, worker] { work(*worker); }).detach();
    } catch (...) {
      if (i == 0) throw;
      size_ = i;  // the system gave fewer threads: run with those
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
  lock_.lock();
  if (Worker* watcher = watchers_) {  // awake already: no system call
    watchers_ = watcher->next;
    watcher->handed.store(job, std::memory_order_release);
    lock_.unlock();
    return;
  }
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
  if (tail_)
    tail_->next_ = job;
  else
    head_ = job;
  tail_ = job;
  lock_.unlock();
}

WorkerPool::Job* WorkerPool::pop_queue() noexcept {
  Job* job = head_;
  if (job) {
    head_ = job->next_;
    if (!head_) tail_ = nullptr;
  }
  return job;
}

void WorkerPool::work(Worker& self) noexcept {
  Job* done = nullptr;  // run, not yet delivered
  for (;;) {
    // While calls come back to back, this thread takes its place among the watchers before the
    // result goes out: a caller that answers the result at once then finds it awake. Otherwise
    // the result goes out first, and the thread settles afterwards, off the caller's path.
    const bool watching = done && back_to_back_.load(std::memory_order_relaxed);
    Job* next = nullptr;
    if (watching) next = take_or_wait(self, watchers_);
    if (done) {
      done->deliver();
      last_delivery_ns_.store(now_ns(), std::memory_order_relaxed);
    }
    if (!watching) next = take_or_wait(self, sleepers_);
    if (!next) next = watching ? watch(self) : sleep(self);
    next->run();  // jobs catch their own failures
    done = next;
  }
}

WorkerPool::Job* WorkerPool::take_or_wait(Worker& self, Worker*& stack) noexcept {
  lock_.lock();
  Job* next = pop_queue();
  if (!next) {
    self.next = stack;
    stack = &self;
  }
  lock_.unlock();
  return next;
}

WorkerPool::Job* WorkerPool::watch(Worker& self) noexcept {
  for (uint32_t i = 0; i < watch_spins_; ++i) {
    if (Job* job = self.handed.load(std::memory_order_acquire)) {
      self.handed.store(nullptr, std::memory_order_relaxed);
      return job;
    }
    cpu_relax();
  }
  lock_.lock();
  if (!self.handed.load(std::memory_order_acquire)) {
    // Nobody came: calls no longer come back to back. Sleep until a push hands over a job.
    for (Worker** p = &watchers_; *p; p = &(*p)->next) {
      if (*p == &self) {
        *p = self.next;
        break;
      }
    }
    back_to_back_.store(false, std::memory_order_relaxed);
    self.next = sleepers_;
    sleepers_ = &self;
  }
  lock_.unlock();
  return sleep(self);
}

WorkerPool::Job* WorkerPool::sleep(Worker& self) noexcept {
  Job* job = self.handed.load(std::memory_order_acquire);
  if (!job) {
    std::unique_lock lock(self.mutex);
    self.wake.wait(lock, [&] { return (job = self.handed.load(std::memory_order_acquire)); });
  }
  self.handed.store(nullptr, std::memory_order_relaxed);
  return job;
}

}  // namespace skyloom::bridge
