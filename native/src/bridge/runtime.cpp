#include "bridge/runtime.hpp"

#include "platform/processors.hpp"

namespace skyloom::bridge {

WorkerPool::WorkerPool(unsigned threads) : size_(threads) {
  for (unsigned i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
}

void WorkerPool::push(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::work() noexcept {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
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
