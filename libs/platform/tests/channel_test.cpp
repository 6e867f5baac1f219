#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

namespace platform {
namespace {

using namespace std::chrono_literals;

// An item that says when it goes.
struct Tracked {
  explicit Tracked(int v, std::shared_ptr<std::atomic<int>> gone = {})
      : value(v), gone(std::move(gone)) {}
  Tracked(Tracked&&) = default;
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() {
    if (gone) ++*gone;
  }
  int value;
  std::shared_ptr<std::atomic<int>> gone;
};

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(BoundedChannel, ASenderBeyondTheCapacityWaitsForRoom) {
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
    if (i < 100) {
      ASSERT_TRUE(eventually([&] { return sent == i + 1; })) << i;
    }
  }
  ASSERT_TRUE(eventually([&] { return channel.waiting_senders() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent, 100);  // the 101st waits, it does not fail
  EXPECT_EQ(channel.size(), 100u);

  auto first = asio::co_spawn(pool, channel.receive(), asio::use_future).get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, 0);
  EXPECT_TRUE(sends[100].get());  // let in once there was room
  EXPECT_EQ(channel.size(), 100u);
  for (int i = 1; i <= 100; ++i) {
    auto next = asio::co_spawn(pool, channel.receive(), asio::use_future).get();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value, i);  // in the order they were sent
  }
}

// A channel of one item, and senders of items that say when they go.
struct SmallChannel {
  std::future<bool> send(int v) {
    return asio::co_spawn(
        pool,
        [this, v]() -> asio::awaitable<bool> {
          Tracked item(v, gone);
          co_return co_await channel.send(std::move(item));
        },
        asio::use_future);
  }

  BoundedChannel<Tracked> channel{1};
  std::shared_ptr<std::atomic<int>> gone = std::make_shared<std::atomic<int>>(0);
  asio::thread_pool pool{2};  // last: its threads stop before the channel goes
};

TEST(BoundedChannel, AGoneReceiverDropsQueuedItemsAndFailsSenders) {
  SmallChannel c;
  EXPECT_TRUE(c.send(1).get());
  auto waiting = c.send(2);
  ASSERT_TRUE(eventually([&] { return c.channel.waiting_senders() == 1; }));
  int before = *c.gone;
  c.channel.close_and_clear();
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(*c.gone - before, 2);  // both items went, the queued one and the waiting one
  EXPECT_FALSE(c.send(3).get());
  EXPECT_FALSE(asio::co_spawn(c.pool, c.channel.receive(), asio::use_future).get());
}

TEST(BoundedChannel, ClosingEndsSendingButKeepsWhatIsQueued) {
  SmallChannel c;
  std::atomic<int> wakes{0};
  c.channel.waker().set([&] { ++wakes; });
  EXPECT_TRUE(c.send(1).get());
  EXPECT_EQ(wakes, 1);  // the item is queued: the receiver hears of it
  auto waiting = c.send(2);
  ASSERT_TRUE(eventually([&] { return c.channel.waiting_senders() == 1; }));
  int before = *c.gone;
  c.channel.close();
  EXPECT_EQ(wakes, 2);  // and of the close
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(*c.gone - before, 1);  // only the waiting sender's item went
  EXPECT_FALSE(c.send(3).get());
  auto kept = c.channel.try_receive();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value, 1);
  EXPECT_FALSE(c.channel.try_receive());
  EXPECT_FALSE(asio::co_spawn(c.pool, c.channel.receive(), asio::use_future).get());
  c.channel.waker().set(nullptr);
}

TEST(BoundedChannel, ACloseEndsAWaitingReceive) {
  asio::thread_pool pool(2);
  BoundedChannel<int> channel(4);
  auto received = asio::co_spawn(pool, channel.receive(), asio::use_future);
  std::this_thread::sleep_for(5ms);
  channel.close();
  EXPECT_EQ(received.get(), std::nullopt);
}

// A receiver that takes items only when its waker says so, as a loop that waits for several
// things does: with many senders at once every item arrives once, each sender's in its order, and
// no wake-up is lost (the receiver would wait for ever).
TEST(BoundedChannel, APollingReceiverTakesEveryItemOnceInOrder) {
  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  asio::thread_pool pool(kSenders);
  BoundedChannel<std::pair<int, int>> channel(8);
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;  // guarded by mutex
  channel.waker().set([&] {
    std::lock_guard lock(mutex);
    woken = true;
    cv.notify_one();
  });
  std::vector<std::future<void>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(asio::co_spawn(
        pool,
        [&, s]() -> asio::awaitable<void> {
          for (int i = 0; i < kEach; ++i) {
            std::pair<int, int> item(s, i);
            bool sent = co_await channel.send(std::move(item));
            EXPECT_TRUE(sent);
          }
        },
        asio::use_future));
  }
  std::vector<int> next(kSenders, 0);
  int taken = 0;
  for (;;) {
    while (auto item = channel.try_receive()) {
      EXPECT_EQ(item->second, next[item->first]++) << item->first;
      ++taken;
    }
    if (taken == kSenders * kEach) break;
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, 5s, [&] { return woken; })) break;
    woken = false;
  }
  EXPECT_EQ(taken, kSenders * kEach);
  channel.close();  // a lost wake-up must not leave the senders waiting here
  for (auto& s : senders) s.get();
  channel.waker().set(nullptr);
}

TEST(OneshotReply, DeliversOnceOrClosesWhenTheSenderGoes) {
  asio::thread_pool pool(2);
  {
    auto ends = make_oneshot<int>();
    auto waited = asio::co_spawn(pool, ends.second.wait(), asio::use_future);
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
}  // namespace platform
