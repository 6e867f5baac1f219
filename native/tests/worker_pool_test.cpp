// The worker pool on its own: queue order, and the hand-over of jobs between callers, threads
// that watch for the next job and threads that sleep.

#include "bridge/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace skyloom::bridge {
namespace {

// Pools are immortal, like the runtime's: their threads never end.
WorkerPool& new_pool(unsigned threads) {
  auto* pool = new WorkerPool(threads);
  pool->start();
  return *pool;
}

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(WorkerPool, StartsQueuedJobsInQueueOrder) {
  WorkerPool& pool = new_pool(1);
  Gate gate;
  std::atomic<bool> blocked{false};
  pool.post([&] {
    blocked = true;
    gate.wait();
  });
  while (!blocked) std::this_thread::yield();
  std::vector<int> started;  // written by the pool's one thread only
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i)
    pool.post([&, i] {
      started.push_back(i);
      ++done;
    });
  gate.release();
  while (done < 20) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(started[i], i);
}

// Callers that wait for each result, by turns back to back (threads watch for the next job) and
// with pauses longer than a watch (watchers give up and sleep), so that every hand-over meets
// each state of the receiving thread. Every job must run exactly once.
TEST(WorkerPool, HandsEveryJobOverOnceBackToBackAndPaced) {
  WorkerPool& pool = new_pool(3);
  constexpr int kCallers = 4;
  constexpr int kRounds = 40;
  constexpr int kBurst = 50;
  std::vector<std::atomic<int>> ran(kCallers * kRounds * kBurst);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      std::mutex mutex;
      std::condition_variable cv;
      int answered = 0;
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kBurst; ++k) {
          int id = (c * kRounds + round) * kBurst + k;
          pool.post([&, id] {
            ran[id].fetch_add(1);
            std::lock_guard lock(mutex);  // notified under the lock: the caller's cv outlives it
            ++answered;
            cv.notify_one();
          });
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return answered == round * kBurst + k + 1; });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(round % 2 ? 50 : 200));
      }
    });
  }
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i].load(), 1) << "job " << i;
}

}  // namespace
}  // namespace skyloom::bridge
