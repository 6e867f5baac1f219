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

// A job that comes while one thread is busy goes to another thread, whether that one watches
// (the jobs come back to back) or sleeps (after a pause), and never waits for the busy one.
TEST(WorkerPool, NeverQueuesAJobBehindABusyThreadWhileAnotherIsIdle) {
  WorkerPool& pool = new_pool(2);
  // Static, as the pool's threads may still touch them after a failure.
  static std::atomic<int> blocking{-1}, released{-1}, finished{-1}, quick{-1};
  auto reaches = [](const std::atomic<int>& value, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (value.load() != wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return value.load() == wanted;
  };
  for (int round = 0; round < 300; ++round) {
    pool.post([round] {
      blocking = round;
      while (released.load() != round) std::this_thread::yield();
      finished = round;
    });
    ASSERT_TRUE(reaches(blocking, round)) << "round " << round << ": no thread took the job";
    pool.post([round] { quick = round; });
    const bool ran = reaches(quick, round);
    released = round;
    ASSERT_TRUE(ran) << "round " << round << ": the job waited for the busy thread";
    ASSERT_TRUE(reaches(finished, round));
    if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace
}  // namespace skyloom::bridge
