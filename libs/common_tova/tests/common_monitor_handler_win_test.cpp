#include "common_tova/data/common_monitor_handler.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/console.hpp"
#include "platform/displays.hpp"
#include "platform/testing/capturing_console.hpp"

namespace tova {
namespace {

using platform::testing_support::CapturingConsole;

// wine's headless desktop: one primary display at the origin, handle 0x1. Its size and names are
// wine's choice (a new prefix names the monitor differently on its first start), so they are asked
// of the system directly and the friendly name only has to be there.
TEST(Win32MonitorHandler, ListsWinesDisplay) {
  auto windows = common_monitor_handler_get_rendering_windows();
  ASSERT_EQ(windows.size(), 1u);
  auto mode = platform::displays().get().enum_display_settings("\\\\.\\DISPLAY1",
                                                               platform::kEnumCurrentSettings);
  ASSERT_TRUE(mode);
  ASSERT_GT(mode->width, 0u);
  ASSERT_GT(mode->height, 0u);
  EXPECT_FALSE(windows[0].friendly_name.empty());
  RenderingWindow expected;
  expected.id = 1;
  expected.name = "\\\\.\\DISPLAY1";
  expected.friendly_name = windows[0].friendly_name;
  expected.width = mode->width;
  expected.height = mode->height;
  expected.scale_factor = 1.0;
  expected.window_type.value = RenderingWindowDisplay{0.0f, 60.0f, true};
  EXPECT_EQ(windows[0], expected);

  EXPECT_EQ(common_monitor_handler_get_rendering_window_from_index(0), expected);
  EXPECT_FALSE(common_monitor_handler_get_rendering_window_from_index(1));
  EXPECT_EQ(common_monitor_handler_get_rendering_window_from_position({100, 100}), expected);
  EXPECT_FALSE(common_monitor_handler_get_rendering_window_from_position({-5000, -5000}));
  WindowHandle handle;
  handle.position = {static_cast<int32_t>(mode->width) - 1, static_cast<int32_t>(mode->height) - 1};
  EXPECT_EQ(common_monitor_handler_get_rendering_window_from_handle(handle), expected);
}

TEST(Win32MonitorHandler, SetsTheDisplayWhereItIs) {
  CapturingConsole console;
  bool ok = set_display_positions({{{1, "\\\\.\\DISPLAY1"}, {0, 0}}});
  std::vector<std::string> lines = console.lines();
  EXPECT_TRUE(ok);
  ASSERT_GE(lines.size(), 6u);
  auto adapter = platform::displays().get().enum_display_devices(std::nullopt, 0, 0);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(lines[0], "0: \\\\.\\DISPLAY1 - " + adapter->string);
  EXPECT_EQ(lines[1], "Found 1 active display devices");
  EXPECT_EQ(lines[4], "Successfully set position for display \\\\.\\DISPLAY1 to (0, 0)");
  EXPECT_EQ(lines.back(), "Successfully applied all display position changes");
}

}  // namespace
}  // namespace tova
