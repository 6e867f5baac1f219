#include "bridge/runtime.hpp"

#include "platform/processors.hpp"

namespace skyloom::bridge {

WorkerPool::WorkerPool(unsigned threads) : size_(threads) {
  idle_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto* worker = new Worker();  // lives as long as its thread, which never ends
    std::thread([this, worker] { work(*worker); }).detach();
  }
}

void WorkerPool::push(std::unique_ptr<Job> job) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (!idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
      wake->woken = true;
    }
  }
  if (wake) wake->wake.notify_one();
}

void WorkerPool::work(Worker& self) noexcept {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      while (queue_.empty()) {
        idle_.push_back(&self);  // taken off again by the push() that wakes us
        self.woken = false;
        self.wake.wait(lock, [&] { return self.woken; });
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job->run();  // jobs catch their own failures
  }
}

CallbackRegistry::Waiter CallbackRegistry::take(int32_t call_id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(call_id);
  if (it == pending_.end()) return {};
  Waiter waiter = std::move(it->second);
  pending_.erase(it);
  return waiter;
}

BridgeRuntime::BridgeRuntime(unsigned threads)
    : bridge_worker_pool(threads), bridge_async_runtime(threads) {}

BridgeRuntime& bridge_runtime() {
  static BridgeRuntime* const runtime = new BridgeRuntime(platform::processor_count());
  return *runtime;  // outlives exit(): threads never join
}

}  // namespace skyloom::bridge
