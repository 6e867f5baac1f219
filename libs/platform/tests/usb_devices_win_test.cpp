#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "platform/usb_devices.hpp"

namespace platform {
namespace {

// The real SetupAPI listing answers; every device it gives has ids from its instance id.
TEST(SetupApiUsbDevices, ListsPresentDevices) {
  auto devices = usb_devices().get().list();
  ASSERT_TRUE(devices) << devices.error().message;
  RecordProperty("devices", static_cast<int>(devices->size()));
  for (const auto& d : *devices) EXPECT_NE(d.id, 0u);
}

// The notification registration either starts, and then a cancel ends the stream and the
// registration goes with it, or fails with a text; neither crashes.
TEST(SetupApiUsbDevices, WatchRegistersAndCancelsOrSaysWhy) {
  asio::io_context context;
  auto strand = asio::make_strand(context);
  auto stream = usb_devices().get().watch(strand);
  RecordProperty("watch", stream ? "registered" : stream.error().message);
  if (!stream) {
    EXPECT_FALSE(stream.error().message.empty());
    return;
  }
  bool ended = false;
  asio::co_spawn(
      strand, [&]() -> asio::awaitable<void> { ended = !(co_await (*stream)->next()); },
      asio::detached);
  asio::post(strand, [&] { (*stream)->cancel(); });
  context.run();
  EXPECT_TRUE(ended);
  stream->reset();
}

}  // namespace
}  // namespace platform
