#include "bridge/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <cstdint>
#include <thread>

#include "bridge/guard.hpp"
#include "platform/processors.hpp"

namespace skyloom::bridge {

struct AsyncRuntime::Worker {
  // Run by one thread: the context need not hand completions from thread to thread.
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
};

AsyncRuntime::AsyncRuntime(unsigned threads) {
  workers_.reserve(threads > 0 ? threads : 1);
  for (unsigned i = 0; i < (threads > 0 ? threads : 1); ++i) workers_.push_back(new Worker());
}

void AsyncRuntime::start() {
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker* worker = workers_[i];
    try {
      std::thread([worker] {
        // A failure that escapes a handler is reported; the worker goes on with the next one.
        for (;;) {
          bool stopped = false;
          guarded("An async runtime worker", [&] {
            worker->context.run();
            stopped = true;
          });
          if (stopped) return;  // not reached: the work guard keeps the context running
        }
      }).detach();
    } catch (...) {
      if (i == 0) throw;
      workers_.resize(i);  // the system gave fewer threads: the rest of the workers stay unused
      return;
    }
  }
}

AsyncRuntime::executor_type AsyncRuntime::get_executor() noexcept {
  const size_t i = next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
  return workers_[i]->context.get_executor();
}

AsyncRuntime::executor_type AsyncRuntime::executor_for(const void* object) noexcept {
  // Objects lie at least 16 bytes apart; the multiplier spreads neighbours over the workers.
  const uint64_t key = (reinterpret_cast<uintptr_t>(object) >> 4) * 0x9E3779B97F4A7C15u;
  return workers_[(key >> 32) % workers_.size()]->context.get_executor();
}

BridgeRuntime::BridgeRuntime(unsigned threads)
    : bridge_worker_pool(threads), bridge_async_runtime(threads) {}

BridgeRuntime& bridge_runtime() {
  static BridgeRuntime* const runtime = [] {
    auto* r = new BridgeRuntime(platform::processor_count());
    // Our threads start only once the whole object stands. Should starting fail, the object is
    // left allocated, since threads already started use it, and the next call tries anew.
    r->bridge_worker_pool.start();
    r->bridge_async_runtime.start();
    return r;
  }();
  return *runtime;  // outlives exit(): threads never join
}

}  // namespace skyloom::bridge
