// Round trip of one call, from dispatch_primary until the caller sees the posted message, beside
// the same hand-off of a small heap buffer to another thread and back with a bare thread, mutex
// and condition variable.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

#include "skyloom_core.h"

namespace {

constexpr int kMaxCallers = 64;

// One reply slot per calling thread; the port number is the slot's index. The caller sleeps on a
// semaphore, as a UI isolate sleeps on its port, the same way for both measurements.
struct Slot {
  std::binary_semaphore ready{0};
  uint8_t first_byte = 0xFF;
};
Slot g_slots[kMaxCallers];

bool post(Dart_Port port, Dart_CObject* object) {
  auto& data = object->value.as_external_typed_data;
  Slot& slot = g_slots[port];
  slot.first_byte = data.data[0];
  data.callback(nullptr, data.peer);
  slot.ready.release();
  return true;
}

void wait_reply(Slot& slot) { slot.ready.acquire(); }

void BM_FpsDefaultRoundTrip(benchmark::State& state) {
  skyloom_rt_store_dart_post_cobject(&post);
  const int64_t port = state.thread_index();
  Slot& slot = g_slots[port];
  for (auto _ : state) {
    SkyBuffer buffer = skyloom_rt_alloc(0);
    dispatch_primary(50, port, buffer.ptr, buffer.len, 0);
    wait_reply(slot);
    if (slot.first_byte != 0) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FpsDefaultRoundTrip)->Threads(1)->Threads(8)->UseRealTime()->MeasureProcessCPUTime();

// The baseline: one thread that takes heap buffers from a queue and answers each with another.
struct Baseline {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::pair<uint8_t*, int>> queue;

  Baseline() {
    std::thread([this] {
      for (;;) {
        std::pair<uint8_t*, int> job;
        {
          std::unique_lock lock(mutex);
          work.wait(lock, [&] { return !queue.empty(); });
          job = queue.front();
          queue.pop_front();
        }
        std::free(job.first);
        auto* reply = static_cast<uint8_t*>(std::malloc(5));
        std::memset(reply, 0, 5);
        Slot& slot = g_slots[job.second];
        slot.first_byte = reply[0];
        std::free(reply);
        slot.ready.release();
      }
    }).detach();
  }
};

void BM_BaselineHandOff(benchmark::State& state) {
  static Baseline* const baseline = new Baseline();
  const int port = state.thread_index();
  Slot& slot = g_slots[port];
  for (auto _ : state) {
    auto* buffer = static_cast<uint8_t*>(std::calloc(1, 1));
    {
      std::lock_guard lock(baseline->mutex);
      baseline->queue.emplace_back(buffer, port);
    }
    baseline->work.notify_one();
    wait_reply(slot);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineHandOff)->Threads(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
