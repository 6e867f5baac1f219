// Registries, handles, the object lock's grant order and the lock plan.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/lock_plan.hpp"
#include "bridge/opaque.hpp"
#include "platform/error.hpp"

namespace skyloom::bridge {
namespace {

// Exercises what lets several callers share native objects: a registry that hands out ids and
// counts references, handles that own one reference, a fair reader-writer lock in each cell, and a
// plan that sorts lock requests by creation. Panics are turned into text, so refusals can be
// compared like return values. The lock tests poll the lock's own counters before going on,
// because arrival order is what they check.
struct Thing {
  int value = 0;
};

std::shared_ptr<OpaqueCellBase> new_cell() {
  return std::make_shared<OpaqueCell<Thing>>(std::make_unique<Thing>());
}

// Gives a marker text when f ends normally, so a missing panic shows up as a string mismatch.
// Other exceptions pass through.
std::string panic_text(auto&& f) {
  try {
    f();
  } catch (const platform::Panic& p) {
    return p.message();
  }
  return "<no panic>";
}

TEST(OpaqueRegistry, NumbersFromOneAndSkipsIdsStillInUseAfterTheWrap) {
  // With a maximum of 3 the wrap comes right after the third registration: the search restarts at
  // 1, finds it held and settles on the freed 2.
  OpaqueRegistry registry("Thing", 8, /*max_id=*/3);
  EXPECT_EQ(registry.register_cell(new_cell()), 1u);
  EXPECT_EQ(registry.register_cell(new_cell()), 2u);
  EXPECT_EQ(registry.register_cell(new_cell()), 3u);
  registry.release(2);
  EXPECT_EQ(registry.register_cell(new_cell()), 2u);  // 1 is still in use
  EXPECT_EQ(panic_text([&] { registry.register_cell(new_cell()); }),
            "every id of the Thing registry is in use; cannot register another");
  EXPECT_EQ(registry.size(), 3u);
  registry.release(1);
  EXPECT_EQ(registry.register_cell(new_cell()), 1u);
}

TEST(OpaqueRegistry, CountsReferencesAndIgnoresIdsItDoesNotHold) {
  OpaqueRegistry registry("Thing", 8, kMaxOpaqueId, /*max_refs=*/3);
  uint64_t id = registry.register_cell(new_cell());
  registry.retain(id);
  registry.release(id);
  EXPECT_EQ(registry.ref_count(id), 1);
  registry.retain(77);
  registry.release(77);
  EXPECT_EQ(registry.size(), 1u);
  // Registration left the count at 1, so two of these five retains take it to 3 and three are
  // refused. Three releases then empty the entry.
  for (int i = 0; i < 5; ++i) registry.retain(id);
  EXPECT_EQ(registry.ref_count(id), 3);  // refused at the maximum, never wrapped
  for (int i = 0; i < 3; ++i) registry.release(id);
  EXPECT_EQ(registry.ref_count(id), std::nullopt);
  registry.release(id);
  EXPECT_EQ(panic_text([&] { registry.lookup(id); }),
            "opaque handle 1 not found in Thing registry");
}

// Both pointers are borrowed, so the registry and the flag have to outlive each instance.
struct Watched {
  OpaqueRegistry* registry;
  bool* destroyed;
  ~Watched() {
    registry->size();  // would deadlock if the teardown ran under the registry's lock
    *destroyed = true;
  }
};

TEST(OpaqueRegistry, TearsObjectsDownOutsideItsLockOnceNoHandleHoldsThem) {
  OpaqueRegistry registry("Watched", 8);
  bool destroyed = false;
  auto cell = std::make_shared<OpaqueCell<Watched>>(
      std::make_unique<Watched>(Watched{&registry, &destroyed}));
  uint64_t id = registry.register_cell(cell);
  {
    // The handle takes over the reference made by the registration instead of adding one, which is
    // why retain and release end at 1. Moving the cell in leaves the test without a shared pointer
    // that would keep the object alive.
    OpaqueHandle<Watched> handle(registry, id, std::move(cell));  // a call's reference
    registry.retain(id);
    registry.release(id);
    EXPECT_EQ(registry.ref_count(id), 1);
  }  // the call's reference was the last one
  EXPECT_EQ(registry.ref_count(id), std::nullopt);
  EXPECT_TRUE(destroyed);
}

TEST(OpaqueCell, TakesItsLockOrderFromOneCounterForAllTypes) {
  auto a = new_cell();
  auto b = std::make_shared<OpaqueCell<int>>(std::make_unique<int>(0));
  auto c = new_cell();
  EXPECT_EQ(b->lock_order(), a->lock_order() + 1);
  EXPECT_EQ(c->lock_order(), b->lock_order() + 1);
}

// ---- the object lock ----

struct AsyncRuntime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Declared last because the thread uses io as soon as it is constructed, and members are
  // initialised in declaration order.
  std::thread thread{[this] { io.run(); }};
  ~AsyncRuntime() {
    // The guard keeps run() from returning while nothing is queued; unless it is dropped first,
    // the join would block for good.
    work.reset();
    thread.join();
  }
};

struct GrantLog {
  std::mutex mutex;
  std::vector<std::string> order;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(s));
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return order.size();
  }
};

// done is asked once more after the loop, so a timeout becomes a test failure. The fatal assertion
// leaves this helper, not the calling test.
void wait_until(auto done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done());
}

// A writer waiting behind readers holds back the readers that come after it; blocking and
// awaiting waiters are served in one order.
TEST(FairRwLock, GrantsInArrivalOrderAcrossBlockingAndAwaitingWaiters) {
  FairRwLock lock;
  GrantLog log;
  // Declared after the lock and the log, so it is destroyed first and its thread is joined while
  // both still exist.
  AsyncRuntime runtime;
  std::vector<std::thread> threads;
  lock.lock();  // held by "w0"

  auto async_reader = [&](std::string name) {
    asio::co_spawn(
        runtime.io,
        [&lock, &log, name]() -> asio::awaitable<void> {
          co_await lock.async_lock_shared(asio::use_awaitable);
          log.add(name);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          lock.unlock_shared();
        },
        asio::detached);
  };
  auto blocking = [&](std::string name, bool writer) {
    threads.emplace_back([&lock, &log, name, writer] {
      writer ? lock.lock() : lock.lock_shared();
      log.add(name);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      writer ? lock.unlock() : lock.unlock_shared();
    });
  };
  async_reader("r1");
  // Waiting for the count before adding the next waiter settles the arrival order; thread start-up
  // alone would leave it to chance.
  wait_until([&] { return lock.waiting() == 1; });
  blocking("w2", true);
  wait_until([&] { return lock.waiting() == 2; });
  async_reader("r3");
  wait_until([&] { return lock.waiting() == 3; });
  blocking("r4", false);
  wait_until([&] { return lock.waiting() == 4; });

  lock.unlock();
  wait_until([&] { return log.size() == 4; });
  for (auto& t : threads) t.join();
  ASSERT_EQ(log.order.size(), 4u);
  EXPECT_EQ(log.order[0], "r1");
  EXPECT_EQ(log.order[1], "w2");  // r3 and r4 waited for the writer although a reader held it
  // Both readers are granted together when w2 lets go, and they log from different threads, so
  // either may come first.
  EXPECT_TRUE((log.order[2] == "r3" && log.order[3] == "r4") ||
              (log.order[2] == "r4" && log.order[3] == "r3"));
  wait_until([&] { return lock.readers() == 0 && !lock.write_locked(); });  // r3 lets go too
}

TEST(FairRwLock, LetsReadersShareUpToItsLimit) {
  FairRwLock lock;
  lock.lock_shared();
  lock.lock_shared();
  EXPECT_EQ(lock.readers(), 2u);
  EXPECT_EQ(FairRwLock::kMaxReaders, 0x1FFFFFFFu);
  bool written = false;
  std::thread writer([&] {
    lock.lock();
    written = true;
    lock.unlock();
  });
  wait_until([&] { return lock.waiting() == 1; });
  lock.unlock_shared();
  // One of the two readers remains, so the writer must still be waiting. It sets the flag after
  // the second unlock, and join orders the last read.
  EXPECT_FALSE(written);
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(written);
}

// ---- the lock plan ----

TEST(LockPlan, SortsByCreationAndRefusesAWriteNextToAnotherUseOfOneObject) {
  auto first = new_cell();
  auto second = new_cell();
  const struct {
    const char* name;
    std::vector<LockRequest> plan;
    bool conflict;
  } cases[] = {
      {"two reads of one object", {{first.get(), 0, false}, {first.get(), 1, false}}, false},
      {"write and read of one object", {{first.get(), 0, false}, {first.get(), 1, true}}, true},
      {"two writes of one object", {{second.get(), 0, true}, {second.get(), 1, true}}, true},
      {"writes of two objects", {{second.get(), 0, true}, {first.get(), 1, true}}, false},
  };
  for (const auto& c : cases) {
    // order_lock_plan sorts in place and the table is const, so each case works on a copy.
    auto plan = c.plan;
    std::string text = panic_text([&] { order_lock_plan(plan); });
    EXPECT_EQ(text, c.conflict ? std::string(kLockConflictText) : "<no panic>") << c.name;
    if (!c.conflict) {
      // Equal orders are allowed because two reads of one object share a lock order.
      for (size_t i = 1; i < plan.size(); ++i)
        EXPECT_LE(plan[i - 1].cell->lock_order(), plan[i].cell->lock_order()) << c.name;
    }
  }
  // No lock is taken when the plan is refused.
  EXPECT_THROW(lock_blocking({{first.get(), 0, true}, {first.get(), 1, false}}), platform::Panic);
  EXPECT_FALSE(first->lock().write_locked());
  EXPECT_EQ(first->lock().readers(), 0u);
  // Stable among equal orders: parameter order kept.
  std::vector<LockRequest> plan = {
      {second.get(), 0, false}, {first.get(), 2, false}, {first.get(), 1, false}};
  // The older object's two requests move ahead of the newer one's, and their indexes stay 2 then 1
  // as given: the index is not a sort key.
  order_lock_plan(plan);
  EXPECT_EQ(plan[0].index, 2u);
  EXPECT_EQ(plan[1].index, 1u);
  EXPECT_EQ(plan[2].index, 0u);
}

TEST(LockPlan, HoldsEveryLockUntilReleased) {
  auto a = new_cell();
  auto b = new_cell();
  HeldLocks held = lock_blocking({{b.get(), 0, true}, {a.get(), 1, false}});
  EXPECT_TRUE(b->lock().write_locked());
  EXPECT_EQ(a->lock().readers(), 1u);
  held.release();
  EXPECT_FALSE(b->lock().write_locked());
  EXPECT_EQ(a->lock().readers(), 0u);
}

}  // namespace
}  // namespace skyloom::bridge
