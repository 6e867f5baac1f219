/*
 * Runs the bounded command channel and the one-shot reply as coroutines on a two-thread pool,
 * while the test thread blocks on their futures. Progress on the pool is not visible at once, so
 * the tests poll for a state, such as one waiting sender, before they take the next step. Counted
 * items show what becomes of values that are never received.
 */
#include "virtual_display/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace vdisplay {
namespace {

using namespace std::chrono_literals;

// An item that says when it goes.
struct Tracked {
  explicit Tracked(int v, std::shared_ptr<std::atomic<int>> gone = {})
      : value(v), gone(std::move(gone)) {}
  Tracked(Tracked&&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() {
    // Moving a shared_ptr empties it, so moved-from shells do not count and an item handed through
    // the channel is counted once, where it ends.
    if (gone) ++*gone;
  }
  int value;
  std::shared_ptr<std::atomic<int>> gone;
};

template <class F>
bool eventually(F done) {
  // Gives up after 500 pauses of 2 ms, at least a second, so a state that never comes fails the
  // test instead of hanging it.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(CommandChannel, ASenderBeyondTheCapacityWaitsForRoom) {
  asio::thread_pool pool(2);
  BoundedChannel<Tracked> channel(100);
  std::atomic<int> sent{0};
  std::vector<std::future<bool>> sends;
  for (int i = 0; i < 101; ++i) {
    sends.push_back(asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<bool> {
          Tracked item(i);
          bool ok = co_await channel.send(std::move(item));
          ++sent;
          co_return ok;
        },
        asio::use_future));
    // Each of the first 100 sends must finish before the next starts, or the two pool threads
    // could reorder them. The one with i = 100 finds no room, so waiting for it here would fail.
    if (i < 100) {
      ASSERT_TRUE(eventually([&] { return sent == i + 1; })) << i;
    }
  }
  ASSERT_TRUE(eventually([&] { return channel.waiting_senders() == 1; }));
  // The sender is already waiting; the pause gives a send that wrongly completes time to show.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent, 100);  // the 101st waits, it does not fail
  EXPECT_EQ(channel.size(), 100u);

  auto first = asio::co_spawn(pool, channel.receive(), asio::use_future).get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 0);
  EXPECT_TRUE(sends[100].get());  // let in once there was room
  // One item left and the waiting one took its place, so the channel is full again.
  EXPECT_EQ(channel.size(), 100u);
  for (int i = 1; i <= 100; ++i) {
    auto next = asio::co_spawn(pool, channel.receive(), asio::use_future).get();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value, i);  // in the order they were sent
  }
}

TEST(CommandChannel, AClosedReceiverDropsQueuedItemsAndFailsSenders) {
  asio::thread_pool pool(2);
  // With room for one, the first item is queued and the second has to wait, which gives close()
  // one of each to drop.
  BoundedChannel<Tracked> channel(1);
  auto gone = std::make_shared<std::atomic<int>>(0);
  auto send = [&](int v) {
    return asio::co_spawn(
        pool,
        [&, v]() -> asio::awaitable<bool> {
          Tracked item(v, gone);
          co_return co_await channel.send(std::move(item));
        },
        asio::use_future);
  };
  auto queued = send(1);
  EXPECT_TRUE(queued.get());
  auto waiting = send(2);
  ASSERT_TRUE(eventually([&] { return channel.waiting_senders() == 1; }));
  int before = *gone;
  channel.close();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(*gone - before, 2);  // both items went, the queued one and the waiting one
  // After the close a send fails and a receive ends with none; neither waits.
  EXPECT_FALSE(send(3).get());
  auto none = asio::co_spawn(pool, channel.receive(), asio::use_future).get();
  EXPECT_FALSE(none);
}

TEST(OneshotReply, DeliversOnceOrClosesWhenTheSenderGoes) {
  asio::thread_pool pool(2);
  {
    auto ends = make_oneshot<int>();
    auto waited = asio::co_spawn(pool, ends.second.wait(), asio::use_future);
    // Gives the waiter time to suspend, so that the send has someone to wake; 7 is expected either
    // way.
    std::this_thread::sleep_for(5ms);
    ends.first.send(7);
    ends.first.send(8);  // a second send is nothing
    EXPECT_EQ(waited.get(), 7);
  }
  {
    auto ends = make_oneshot<int>();
    ends.first.send(9);  // before anyone waits
    EXPECT_EQ(asio::co_spawn(pool, ends.second.wait(), asio::use_future).get(), 9);
  }
  {
    // The inner scope destroys the sender unused, which must end the wait with none rather than
    // leave it hanging.
    auto ends = make_oneshot<int>();
    auto waited = asio::co_spawn(pool, ends.second.wait(), asio::use_future);
    { OneshotSender<int> dropped = std::move(ends.first); }
    EXPECT_EQ(waited.get(), std::nullopt);
  }
  {
    // The waiting side has gone: the reply is dropped without notice.
    auto ends = make_oneshot<int>();
    { OneshotReceiver<int> dropped = std::move(ends.second); }
    ends.first.send(1);
  }
}

}  // namespace
}  // namespace vdisplay
