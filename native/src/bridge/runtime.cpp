#include "bridge/runtime.hpp"

#include "platform/processors.hpp"

namespace skyloom::bridge {

BridgeRuntime::BridgeRuntime(unsigned threads)
    : bridge_worker_pool(threads), bridge_async_runtime(threads) {}

BridgeRuntime& bridge_runtime() {
  static BridgeRuntime* const runtime = [] {
    auto* r = new BridgeRuntime(platform::processor_count());
    // Our threads start only once the whole object stands. Should starting fail, the object is
    // left allocated, since threads already started use it, and the next call tries anew.
    r->bridge_worker_pool.start();
    return r;
  }();
  return *runtime;  // outlives exit(): threads never join
}

}  // namespace skyloom::bridge
