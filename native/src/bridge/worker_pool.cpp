#include "bridge/worker_pool.hpp"

#include <chrono>

namespace skyloom::bridge {

WorkerPool::WorkerPool(unsigned threads) : size_(threads) { idle_.reserve(threads); }

void WorkerPool::start() {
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

void WorkerPool::push(std::unique_ptr<Job> job) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    // A watcher takes the job without a wake-up; wake a sleeper only for jobs beyond them. A
    // watcher always looks at the queue under the lock before it sleeps, so none is lost.
    if (queue_.size() > watching_.load(std::memory_order_acquire) && !idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
      wake->woken.store(true, std::memory_order_release);
    }
  }
  if (wake) {
    try {
      { std::lock_guard sleep(wake->mutex); }  // the sleeper is waiting, or sees woken set
    } catch (...) {
      // The job is queued, so the call stands; without the lock the notification may come
      // early, and the next finished job's thread will find the queue all the same.
    }
    wake->wake.notify_one();
  }
}

void WorkerPool::work(Worker& self) noexcept {
  constexpr auto kWatch = std::chrono::microseconds(50);
  for (;;) {
    // One watcher at a time: more would only compete with the callers for the processors.
    size_t none = 0;
    bool watch = watching_.compare_exchange_strong(none, 1, std::memory_order_acq_rel);
    auto until = std::chrono::steady_clock::now() + kWatch;
    while (watch && queued_.load(std::memory_order_acquire) == 0 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    std::unique_ptr<Job> job;
    {
      std::lock_guard lock(lock_);
      if (watch) watching_.store(0, std::memory_order_release);
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
      } else {
        idle_.push_back(&self);  // taken off again by the push() that wakes us
        self.woken.store(false, std::memory_order_release);
      }
    }
    if (!job) {
      std::unique_lock sleep(self.mutex);
      self.wake.wait(sleep, [&] { return self.woken.load(std::memory_order_acquire); });
      continue;
    }
    job->run();  // jobs catch their own failures
  }
}

}  // namespace skyloom::bridge
