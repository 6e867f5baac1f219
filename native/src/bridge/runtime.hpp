#pragma once
// The process-wide runtime on which calls run: a fixed pool of worker threads for blocking calls
// and an async runtime for the calls that await. Created once, by the first call that needs it,
// and never destroyed: its threads run until the process ends.

#include <asio/thread_pool.hpp>

#include "bridge/callbacks.hpp"
#include "bridge/worker_pool.hpp"

namespace skyloom::bridge {

struct BridgeRuntime {
  explicit BridgeRuntime(unsigned threads);

  WorkerPool bridge_worker_pool;
  asio::thread_pool bridge_async_runtime;
  CallbackRegistry callbacks;
};

// Creates the runtime on the first call (concurrent first callers wait for it), sized by the
// processor count.
BridgeRuntime& bridge_runtime();

}  // namespace skyloom::bridge
