// The listing on Linux: the simulated desktop's displays, and no windows.

#include <gtest/gtest.h>

#include "framegrab/targets.hpp"
#include "platform/sim_displays.hpp"

namespace framegrab {
namespace {

TEST(SimulatedDesktopTargets, AreTheSimulatedDisplays) {
  platform::SimDesktop desktop;
  desktop.add_display(
      {.device = "\\\\.\\DISPLAY1", .primary = true, .width = 2560, .height = 1440});
  // Settings that cannot be read do not drop the display: it stays in the list with a size of 0 by
  // 0.
  desktop.add_display({.device = "\\\\.\\DISPLAY2", .x = 2560, .fail_settings = true});
  platform::SimulatedDisplays displays(desktop);
  platform::displays().install(&displays);

  auto targets = get_all_targets();
  // Uninstalled before the ASSERT, which returns from the test when it fails and would leave a
  // pointer to the destroyed local behind.
  platform::displays().install(nullptr);
  ASSERT_TRUE(targets) << targets.error();
  const std::vector<CaptureTarget> expected = {
      {TargetKind::Display, "\\\\.\\DISPLAY1", 0x10001, std::pair{2560, 1440}, std::nullopt,
       0x10001},
      {TargetKind::Display, "\\\\.\\DISPLAY2", 0x10002, std::pair{0, 0}, std::nullopt, 0x10002},
  };
  EXPECT_EQ(*targets, expected);
}

TEST(SimulatedDesktopTargets, FailLikeTheMonitorCalls) {
  platform::SimDesktop desktop;
  desktop.add_display({.device = "\\\\.\\DISPLAY1", .fail_monitor_info = true});
  platform::SimulatedDisplays displays(desktop);
  platform::displays().install(&displays);
  auto targets = get_all_targets();
  // Changes the desktop that is already installed. The display's information still fails too, so
  // the different text of the second result shows that the enumeration is the step that fails
  // first.
  displays.update([](platform::SimDesktop& d) { d.fail_enum_monitors = true; });
  auto none = get_all_targets();
  platform::displays().install(nullptr);
  EXPECT_EQ(targets, tl::unexpected(std::string(kFailedToGetMonitorName)));
  EXPECT_EQ(none, tl::unexpected(std::string(kFailedToEnumerateMonitors)));
}

}  // namespace
}  // namespace framegrab
