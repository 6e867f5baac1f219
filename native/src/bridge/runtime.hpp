#pragma once
// The process-wide runtime on which calls run: a fixed pool of worker threads for blocking calls
// and an async runtime for the calls that await. Created once, by the first call that needs it,
// and never destroyed: its threads run until the process ends.

#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <vector>

#include "bridge/callbacks.hpp"
#include "bridge/worker_pool.hpp"

namespace skyloom::bridge {

// The async runtime: one worker thread per processor, each with an I/O context of its own
// (timers and I/O). A task runs on the worker it was spawned on, and so do the completions of the
// I/O it waits for: the thread that the system wakes for a socket runs its reader at once, with
// no other thread woken to take over the waiting. New tasks go to the workers in turn, or to the
// worker of the object they serve.
class AsyncRuntime {
 public:
  using executor_type = asio::io_context::executor_type;

  // Threads start with start(), once the owner is fully built.
  explicit AsyncRuntime(unsigned threads);
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  void start();

  // The next worker's executor, in turn. Everything a task spawns with it, and the I/O objects
  // made with it, stay on that worker.
  executor_type get_executor() noexcept;
  // The worker of one object, the same for every call with the same address: an object whose
  // async calls and own tasks all run there talks to them without a hand-off between threads.
  executor_type executor_for(const void* object) noexcept;

 private:
  struct Worker;
  std::vector<Worker*> workers_;  // never freed: their threads never end
  std::atomic<size_t> next_{0};
};

struct BridgeRuntime {
  explicit BridgeRuntime(unsigned threads);

  WorkerPool bridge_worker_pool;
  AsyncRuntime bridge_async_runtime;
  CallbackRegistry callbacks;
};

// Creates the runtime on the first call (concurrent first callers wait for it), sized by the
// processor count.
BridgeRuntime& bridge_runtime();

}  // namespace skyloom::bridge
