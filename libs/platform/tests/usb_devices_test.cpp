/*
 * Checks that vendor and product ids are parsed from USB instance paths, and that the event queue
 * carries events from a plain thread to a coroutine on a strand. The reader is spawned first but
 * runs only inside the context's run(), on the test's own thread, so its results are checked after
 * run() returns.
 */
#include "platform/usb_devices.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ParseUsbIds, ReadsInstancePaths) {
  const struct {
    std::string_view path;
    uint16_t vid, pid;
  } cases[] = {
      {R"(USB\VID_1234&PID_5678\6&1A2B)", 0x1234, 0x5678},
      {R"(usb\vid_35ca&pid_101d\SERIAL01)", 0x35CA, 0x101D},
      {R"(USB\VID_3318&PID_0435&MI_00\7&2&0000)", 0x3318, 0x0435},
      {R"(USB\VID_FFFF&PID_0000)", 0xFFFF, 0x0000},
  };
  // Prefixes and hex digits match in either case, and whatever follows the four product digits is
  // optional.
  for (const auto& c : cases) {
    auto ids = parse_usb_ids(c.path);
    ASSERT_TRUE(ids) << c.path;
    EXPECT_EQ(ids->vendor_id, c.vid) << c.path;
    EXPECT_EQ(ids->product_id, c.pid) << c.path;
  }
  // Rejected are ids of two or five digits, a non-hex digit, another bus prefix and a missing
  // product part.
  for (std::string_view bad :
       {"", R"(USB\VID_12&PID_5678)", R"(HID\VID_1234&PID_5678)", R"(USB\VID_12345&PID_5678)",
        R"(USB\VID_123G&PID_5678)", R"(USB\ROOT_HUB30\4&1)", R"(USB\VID_1234)"})
    EXPECT_FALSE(parse_usb_ids(bad)) << bad;
}

// What a reader on the strand sees of pushes made from other threads: all of them, in order,
// and then the end; a cancel answers none at once and drops what is queued.
TEST(UsbEventQueue, HandsOverPushesFromOtherThreadsInOrderThenEnds) {
  asio::io_context context;
  auto strand = asio::make_strand(context);
  auto queue = UsbEventQueue::create(strand);
  std::vector<uint32_t> seen;
  bool ended = false;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        while (auto event = co_await queue->next())
          seen.push_back(std::get<UsbDisconnected>(*event).id);
        ended = true;
      },
      asio::detached);
  std::thread feeder([&] {
    for (uint32_t i = 1; i <= 200; ++i) queue->push(UsbDisconnected{i});
    queue->end();
    queue->push(UsbDisconnected{999});  // after the end: dropped
  });
  // If run() returned while the reader still waited, ended would stay false.
  context.run();
  // Joined before the first ASSERT, which returns on failure: destroying a joinable thread
  // terminates the process.
  feeder.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(seen.size(), 200u);
  for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i + 1);

  asio::io_context second;
  auto strand2 = asio::make_strand(second);
  auto cancelled = UsbEventQueue::create(strand2);
  cancelled->push(UsbDisconnected{1});
  bool got_none = false;
  asio::co_spawn(
      strand2,
      [&]() -> asio::awaitable<void> {
        cancelled->cancel();
        got_none = !(co_await cancelled->next());
      },
      asio::detached);
  second.run();
  EXPECT_TRUE(got_none);
}

}  // namespace
}  // namespace platform
