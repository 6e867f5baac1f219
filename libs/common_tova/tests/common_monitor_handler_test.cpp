/*
 * Tests the listing, lookup and repositioning of monitors against a simulated desktop. Each
 * fixture test installs sim_ as the display source, fills it with a variation of desk(), calls the
 * handler functions and compares the returned windows. For repositioning, the printed lines and
 * the journal of display changes kept by the simulation are checked too. The wording and order of
 * the printed lines are thus part of what is pinned down here.
 */
#include "common_tova/data/common_monitor_handler.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/console.hpp"
#include "platform/sim_displays.hpp"
#include "platform/testing/capturing_console.hpp"

namespace tova {
namespace {

using platform::SimDesktop;
using platform::SimDisplay;

using platform::testing_support::CapturingConsole;

// A primary 1920x1080 display at the origin, a detached display device, and a 1280x720 display
// at (2020, 0) with a 100-pixel gap before it. Handles are wider than 32 bits.
SimDesktop desk() {
  SimDesktop d;
  SimDisplay primary;
  // Only the low 32 bits end up in a window's id: 0x7'0000'0011 becomes 0x11, which is 17 in
  // decimal.
  primary.handle = 0x7'0000'0011;
  primary.primary = true;
  primary.friendly_name = "Desk Monitor";
  d.add_display(primary);
  SimDisplay off;
  // The detached device still takes a place in the device list, so the side display is DISPLAY3
  // and displays[2], yet it is the second window and has index 1.
  off.attached = false;
  off.adapter_string = "Spare Adapter";
  d.add_display(off);
  SimDisplay side;
  side.handle = 0x7'0000'0012;
  side.x = 2020;
  side.width = 1280;
  side.height = 720;
  side.frequency = 144;
  side.friendly_name = "Side Panel";
  d.add_display(side);
  return d;
}

class MonitorHandlerTest : public ::testing::Test {
 protected:
  // The display source is given a pointer to the fixture's own member, so TearDown withdraws it
  // before sim_ is destroyed.
  void SetUp() override { platform::displays().install(&sim_); }
  void TearDown() override { platform::displays().install(nullptr); }
  void set(SimDesktop d) {
    // Replaces the whole desktop, its journal of changes included, so a test that calls this
    // repeatedly starts from a fresh state each time.
    sim_.update([&](SimDesktop& now) { now = std::move(d); });
  }
  SimDisplay& display(SimDesktop& d, size_t i) { return d.displays[i]; }

  platform::SimulatedDisplays sim_;
  // Captures the lines printed during the test, which set_display_positions uses to report its
  // progress and failures.
  CapturingConsole console_;
};

TEST_F(MonitorHandlerTest, ListsEachMonitorAsARenderingWindow) {
  SimDesktop d = desk();
  // Both values differ from the defaults, so the side window must show 180 degrees and a scale of
  // 144 / 96 = 1.5.
  d.displays[2].orientation = platform::kDmdo180;
  d.displays[2].dpi = 144;
  set(d);
  auto windows = common_monitor_handler_get_rendering_windows();
  ASSERT_EQ(windows.size(), 2u);

  // Compared as a whole, so the fields not set here, such as the position, must equal the defaults
  // of RenderingWindow.
  RenderingWindow first;
  first.id = 0x11;
  first.name = "\\\\.\\DISPLAY1";
  first.friendly_name = "Desk Monitor";
  first.width = 1920;
  first.height = 1080;
  first.scale_factor = 1.0;
  first.window_type.value = RenderingWindowDisplay{0.0f, 60.0f, true};
  EXPECT_EQ(windows[0], first);

  const RenderingWindow& side = windows[1];
  EXPECT_EQ(side.id, 0x12u);
  EXPECT_EQ(side.name, "\\\\.\\DISPLAY3");
  EXPECT_EQ(side.friendly_name, "Side Panel");
  EXPECT_EQ(side.x, 2020);
  EXPECT_EQ(side.scale_factor, 1.5);
  EXPECT_EQ(side.window_type.value,
            (decltype(side.window_type.value)(RenderingWindowDisplay{180.0f, 144.0f, false})));
  EXPECT_EQ(side.properties, rendering_window_properties_default());
}

TEST_F(MonitorHandlerTest, LeavesOutMonitorsWhoseDetailsCannotBeRead) {
  // Failing either query is enough to drop the primary display. The remaining window moves up to
  // index 0, and index 1 becomes empty.
  for (bool settings : {false, true}) {
    SimDesktop d = desk();
    (settings ? d.displays[0].fail_settings : d.displays[0].fail_monitor_info) = true;
    set(d);
    auto windows = common_monitor_handler_get_rendering_windows();
    ASSERT_EQ(windows.size(), 1u) << settings;
    EXPECT_EQ(windows[0].id, 0x12u);
    EXPECT_EQ(common_monitor_handler_get_rendering_window_from_index(0)->id, 0x12u);
    EXPECT_FALSE(common_monitor_handler_get_rendering_window_from_index(1));
    // The point lies on the primary display, but a monitor left out of the list cannot be found by
    // position either.
    EXPECT_FALSE(common_monitor_handler_get_rendering_window_from_position({5, 5}));
  }
  SimDesktop d = desk();
  // When the enumeration itself fails the result is an empty list, not an error.
  d.fail_enum_monitors = true;
  set(d);
  EXPECT_TRUE(common_monitor_handler_get_rendering_windows().empty());
  EXPECT_FALSE(common_monitor_handler_get_rendering_window_from_index(0));
}

TEST_F(MonitorHandlerTest, FallsBackForScaleAndFriendlyName) {
  // Each row alters one thing about the desk and gives the scale and name expected of the primary
  // display. The scale is dpi / 96 when the process is DPI aware and the query works, else
  // desktop_horz_res / horz_res. The name falls back from the display configuration to the monitor
  // device and then to "Unknown Display" with the id.
  const struct {
    const char* name;
    void (*setup)(SimDesktop&);
    double scale;
    std::string friendly;
  } cases[] = {
      {"dpi aware", [](SimDesktop& d) { d.displays[0].dpi = 120; }, 1.25, "Desk Monitor"},
      {"not dpi aware",
       [](SimDesktop& d) {
         // The dpi of 120 would give 1.25, but it is passed over for a process that is not DPI
         // aware: 2880 / 1920 = 1.5.
         d.dpi_awareness = 0;
         d.displays[0].dpi = 120;
         d.displays[0].desktop_horz_res = 2880;
       },
       1.5, "Desk Monitor"},
      {"no Shcore",
       [](SimDesktop& d) {
         // Without any awareness value the width ratio is used as well: 3840 / 1920 = 2.0.
         d.dpi_awareness.reset();
         d.displays[0].desktop_horz_res = 3840;
       },
       2.0, "Desk Monitor"},
      {"dpi query fails",
       [](SimDesktop& d) {
         d.displays[0].fail_dpi = true;
         // The process is DPI aware here, but the failed query leads to the width ratio: 1920 /
         // 1536 = 1.25.
         d.displays[0].horz_res = 1536;
       },
       1.25, "Desk Monitor"},
      {"zero divisor",
       [](SimDesktop& d) {
         d.dpi_awareness = 0;
         // A zero width cannot be divided by, so the scale is 1.0 rather than infinity.
         d.displays[0].horz_res = 0;
       },
       1.0, "Desk Monitor"},
      {"no device context",
       [](SimDesktop& d) {
         d.dpi_awareness = 0;
         // Neither source of a scale is left, which also gives 1.0.
         d.displays[0].fail_device_context = true;
       },
       1.0, "Desk Monitor"},
      {"empty friendly name", [](SimDesktop& d) { d.displays[0].friendly_name = ""; }, 1.0,
       "Generic Monitor"},
      {"no active path", [](SimDesktop& d) { d.displays[0].in_display_config = false; }, 1.0,
       "Generic Monitor"},
      {"source name fails", [](SimDesktop& d) { d.displays[0].fail_source_name = true; }, 1.0,
       "Generic Monitor"},
      {"target name fails", [](SimDesktop& d) { d.displays[0].fail_target_name = true; }, 1.0,
       "Generic Monitor"},
      {"no path and no monitor device",
       [](SimDesktop& d) {
         d.displays[0].in_display_config = false;
         // With the monitor device's text empty too, the name is made from the id, 0x11 written as
         // 17.
         d.displays[0].monitor_string = "";
       },
       1.0, "Unknown Display 17"},
      {"display configuration fails", [](SimDesktop& d) { d.fail_display_config = true; }, 1.0,
       "Unknown Display 17"},
      {"topology changes during the query", [](SimDesktop& d) { d.display_config_races = 3; }, 1.0,
       "Desk Monitor"},
  };
  for (const auto& c : cases) {
    SimDesktop d = desk();
    c.setup(d);
    set(d);
    auto w = common_monitor_handler_get_rendering_window_from_index(0);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->scale_factor, c.scale) << c.name;
    EXPECT_EQ(w->friendly_name, c.friendly) << c.name;
  }
}

TEST_F(MonitorHandlerTest, FindsMonitorsByIndexPointAndHandle) {
  set(desk());
  // Index 2 is one past the end, although the desk has three devices, and a negative index finds
  // nothing instead of wrapping around.
  const struct {
    int32_t index;
    std::optional<uint32_t> id;
  } by_index[] = {{0, 0x11}, {1, 0x12}, {2, std::nullopt}, {-1, std::nullopt}};
  for (const auto& c : by_index) {
    auto w = common_monitor_handler_get_rendering_window_from_index(c.index);
    EXPECT_EQ(w ? std::optional(w->id) : std::nullopt, c.id) << c.index;
  }
  // The left and top edges belong to a display, the right and bottom ones do not: x = 1919 is
  // still on the primary, x = 1920 is already in the gap, and x = 2020 is the first column of the
  // side display.
  const struct {
    int32_t x, y;
    std::optional<uint32_t> id;
  } by_point[] = {
      {0, 0, 0x11},     {1919, 1079, 0x11},   {1920, 0, std::nullopt}, {2019, 10, std::nullopt},
      {2020, 10, 0x12}, {-1, 0, std::nullopt}};
  for (const auto& c : by_point) {
    auto w = common_monitor_handler_get_rendering_window_from_position({c.x, c.y});
    EXPECT_EQ(w ? std::optional(w->id) : std::nullopt, c.id) << c.x << "," << c.y;
    // The other fields hold arbitrary values to show that the position alone decides, so both
    // lookups must agree for every point.
    WindowHandle handle{"ignored", 7, 8, {c.x, c.y}, 9, 0.5};
    auto h = common_monitor_handler_get_rendering_window_from_handle(handle);
    EXPECT_EQ(h ? std::optional(h->id) : std::nullopt, c.id) << c.x << "," << c.y;
  }
}

TEST(OrderedDisplayPositions, KeepsTheOrderSentAndReplacesEqualKeysInPlace) {
  // The second entry for id 5 overwrites the value but keeps the first place. A sorted map would
  // have put id 2 in front.
  OrderedDisplayPositions p{{{5, "B"}, {1, 1}}, {{2, "A"}, {2, 2}}, {{5, "B"}, {3, 3}}};
  EXPECT_EQ(
      debug_text(p),
      R"({DisplayFinder { id: 5, name: "B" }: (3, 3), DisplayFinder { id: 2, name: "A" }: (2, 2)})");
  EXPECT_EQ(debug_text(OrderedDisplayPositions{}), "{}");
  OrderedDisplayPositions odd{{{7, "a\"b\\c\nd\re\tf\x01g\x7f"}, {-1, 0}}};
  EXPECT_EQ(debug_text(odd),
            R"({DisplayFinder { id: 7, name: "a\"b\\c\nd\re\tf\u{1}g\u{7f}" }: (-1, 0)})");
}

TEST_F(MonitorHandlerTest, SetsPositionsAndAppliesThemTogether) {
  set(desk());
  // The second key names a display that does not exist. It appears in the printed request but
  // matches no device, and the call still returns true.
  OrderedDisplayPositions request{{{0x12, "\\\\.\\DISPLAY3"}, {-1280, 0}},
                                  {{0x99, "\\\\.\\DISPLAY9"}, {5, 5}}};
  EXPECT_TRUE(set_display_positions(request));
  EXPECT_EQ(
      console_.lines(),
      (std::vector<std::string>{
          "0: \\\\.\\DISPLAY1 - Simulated Display Adapter",
          "2: \\\\.\\DISPLAY3 - Simulated Display Adapter",
          "Found 2 active display devices",
          R"(Requested display positions: {DisplayFinder { id: 18, name: "\\\\.\\DISPLAY3" }: (-1280, 0), DisplayFinder { id: 153, name: "\\\\.\\DISPLAY9" }: (5, 5)})",
          "Device Name: '\\\\.\\DISPLAY1'",
          "Device Name: '\\\\.\\DISPLAY3'",
          "Successfully set position for display \\\\.\\DISPLAY3 to (-1280, 0)",
          "Successfully applied all display position changes",
      }));
  SimDesktop after = sim_.desktop();
  // One entry for the display that was moved and one for the final apply, which names no device.
  // The changes are staged per display first and take effect together.
  ASSERT_EQ(after.journal.size(), 2u);
  EXPECT_EQ(after.journal[0].flags, 0x10000009u);
  EXPECT_TRUE(after.journal[0].mode->fields & platform::kDmPelsWidth);  // the query's fields kept
  EXPECT_EQ(after.journal[1].flags, 0x40000000u);
  EXPECT_FALSE(after.journal[1].device);
  EXPECT_EQ(common_monitor_handler_get_rendering_window_from_index(1)->x, -1280);
}

TEST_F(MonitorHandlerTest, AnEmptyRequestStillApplies) {
  set(desk());
  EXPECT_TRUE(set_display_positions({}));
  auto lines = console_.lines();
  // Two device lines, the count, the request, two device names and the final success line make
  // seven.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "Requested display positions: {}");
  EXPECT_EQ(lines.back(), "Successfully applied all display position changes");
  // The single journal entry is the apply, which runs even when nothing was staged.
  EXPECT_EQ(sim_.desktop().journal.size(), 1u);
}

TEST_F(MonitorHandlerTest, TwoKeysForOneDisplayAreAppliedInTheOrderSent) {
  set(desk());
  // The ids run 2, then 1, and neither is the window's id 0x12, so the name alone selects the
  // display. Ordering by id would leave it at 100 instead of 200.
  OrderedDisplayPositions request{{{2, "\\\\.\\DISPLAY3"}, {100, 0}},
                                  {{1, "\\\\.\\DISPLAY3"}, {200, 0}}};
  EXPECT_TRUE(set_display_positions(request));
  auto lines = console_.lines();
  EXPECT_EQ(lines[6], "Successfully set position for display \\\\.\\DISPLAY3 to (100, 0)");
  EXPECT_EQ(lines[7], "Successfully set position for display \\\\.\\DISPLAY3 to (200, 0)");
  EXPECT_EQ(common_monitor_handler_get_rendering_window_from_index(1)->x, 200);
}

TEST_F(MonitorHandlerTest, FailuresAreReportedAndSkipTheApply) {
  SimDesktop d = desk();
  // The two displays fail at different stages: the primary rejects the change, while the side
  // display's settings cannot be read at all.
  d.displays[0].change_result = platform::kDispChangeBadMode;
  d.displays[2].fail_settings = true;
  set(d);
  // DISPLAY3 is requested first but reported last, because the outer walk goes over the devices
  // and the requests are matched within each one.
  OrderedDisplayPositions request{{{1, "\\\\.\\DISPLAY3"}, {0, 1080}},
                                  {{1, "\\\\.\\DISPLAY1"}, {0, 0}},
                                  {{2, "\\\\.\\DISPLAY1"}, {10, 0}}};
  EXPECT_FALSE(set_display_positions(request));
  auto lines = console_.lines();
  // Skips the two device lines, the count and the request, which do not depend on the failures.
  std::vector<std::string> tail(lines.begin() + 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Device Name: '\\\\.\\DISPLAY1'",
                      "Failed to set position for display \\\\.\\DISPLAY1: DISP_CHANGE(-2)",
                      "Failed to set position for display \\\\.\\DISPLAY1: DISP_CHANGE(-2)",
                      "Device Name: '\\\\.\\DISPLAY3'",
                      "Failed to get current settings for display \\\\.\\DISPLAY3",
                  }));
  for (const auto& change : sim_.desktop().journal) EXPECT_TRUE(change.device);  // no apply
}

TEST_F(MonitorHandlerTest, AFailedApplyIsReported) {
  SimDesktop d = desk();
  // The individual change succeeds here and only the last step fails, which must still turn the
  // result to false.
  d.apply_result = platform::kDispChangeFailed;
  set(d);
  EXPECT_FALSE(set_display_positions({{{1, "\\\\.\\DISPLAY1"}, {0, 0}}}));
  EXPECT_EQ(console_.lines().back(), "Failed to apply display changes: DISP_CHANGE(-1)");
}

}  // namespace
}  // namespace tova
