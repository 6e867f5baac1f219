/*
 * Checks the steps behind the display commands without a driver: preparing a monitor and its
 * modes, matching monitors to Windows displays and changing a display's mode. Most tests run
 * tables of cases against lists built afresh, so no case depends on another. The mode change runs
 * against a simulated desktop placed in the shared platform::displays() slot, which must be
 * emptied again before the simulation goes out of scope.
 */
#include "virtual_display/commands.hpp"

#include <gtest/gtest.h>

#include "platform/sim_displays.hpp"
#include "virtual_display/driver_client.hpp"

namespace vdisplay {
namespace {

// The name and the enabled flag are fixed, so cases differ only in the id and the modes.
DriverMonitor monitor(uint32_t id, std::vector<DriverMode> modes = {}) {
  return DriverMonitor{id, "m", true, std::move(modes)};
}

TEST(ModeList, AddsTheRequestedSizeOnlyWhenTheTableLacksIt) {
  const auto& table = supported_modes();
  // Stops the test if the table changes size, since the counts and the indexes below rely on 27
  // entries.
  ASSERT_EQ(table.size(), 27u);
  const struct {
    uint32_t w, h, rate;
    bool appended;
  } cases[] = {
      {1920, 1080, 75, false},  // in the table: its own rates stay, 75 is not added
      {1280, 720, 60, false},  {1024, 768, 75, true},
      {1080, 1920, 60, true},  // the size is matched as width and height, not turned
      {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    auto modes = build_mode_list(c.w, c.h, c.rate);
    // An appended size makes 27 + 1 = 28. For 1920x1080 at 75 the size is found, so the count
    // stays at 27 although that rate is not listed.
    ASSERT_EQ(modes.size(), c.appended ? 28u : 27u) << c.w << "x" << c.h;
    // The table must come first, unchanged and in order; an added mode goes after it.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), modes.begin()));
    if (c.appended) {
      EXPECT_EQ(modes.back(), (DriverMode{c.w, c.h, {c.rate}}));
    }
  }
  EXPECT_EQ(table[18], (DriverMode{1920, 1080, {24, 30, 60, 144, 240}}));
  EXPECT_EQ(table[16], (DriverMode{2048, 1152, {60, 144, 240}}));
  EXPECT_EQ(table[5], (DriverMode{3240, 2160, {60}}));
}

// The search starts at 2, so {0, 1} still gives 2. Order and repeats do not matter: {4, 2, 2, 3}
// takes 2, 3 and 4 and leaves 5.
TEST(MonitorId, IsTheSmallestFreeFromTwo) {
  const struct {
    std::vector<uint32_t> used;
    uint32_t expected;
  } cases[] = {
      {{}, 2}, {{2, 4}, 3}, {{3, 4}, 2}, {{0, 1}, 2}, {{2, 3, 4}, 5}, {{4, 2, 2, 3}, 5},
  };
  for (const auto& c : cases) {
    std::vector<DriverMonitor> list;
    for (uint32_t id : c.used) list.push_back(monitor(id));
    EXPECT_EQ(choose_monitor_id(list), c.expected) << ::testing::PrintToString(c.used);
  }
}

TEST(LocalAdd, ChecksIdThenModesInOrder) {
  // Several cases hold two faults at once, and the expected text shows which check runs first.
  // "same id" also repeats the rate 60, yet the id is reported. In "rates of the first mode"
  // 800x600 occurs once, so its rates are checked and fail before the repeated 640x480 is reached.
  const struct {
    const char* what;
    DriverMonitor added;
    std::string failure;  // empty: added
  } cases[] = {
      {"fresh", monitor(3, {{800, 600, {60, 75}}}), ""},
      {"same id", monitor(2, {{800, 600, {60, 60}}}), "Duplicate monitor with ID 2"},
      {"same size later", monitor(3, {{800, 600, {60}}, {640, 480, {60}}, {800, 600, {75}}}),
       "Duplicate mode 800x600 on monitor 3"},
      // The first mode's size check comes before its rate check, the rates before later modes.
      {"rates of the first mode",
       monitor(3, {{800, 600, {60, 60}}, {640, 480, {60}}, {640, 480, {75}}}),
       "Duplicate refresh rate 60 on mode 800x600 on monitor 3"},
      {"size before rates", monitor(3, {{800, 600, {60, 60}}, {800, 600, {75}}}),
       "Duplicate mode 800x600 on monitor 3"},
      {"rates of a later mode", monitor(3, {{640, 480, {60}}, {800, 600, {75, 30, 75}}}),
       "Duplicate refresh rate 75 on mode 800x600 on monitor 3"},
  };
  for (const auto& c : cases) {
    // Id 2 is taken in each case, so an addition with id 3 gets past the id check.
    std::vector<DriverMonitor> list = {monitor(2)};
    auto added = add_local_monitor(list, c.added);
    if (c.failure.empty()) {
      EXPECT_TRUE(added) << c.what;
      ASSERT_EQ(list.size(), 2u) << c.what;
      EXPECT_EQ(list.back(), c.added) << c.what;
    } else {
      ASSERT_FALSE(added) << c.what;
      EXPECT_EQ(added.error(), c.failure) << c.what;
      // A refused monitor must leave the list as it was, since the list is what the driver is
      // told.
      EXPECT_EQ(list.size(), 1u) << c.what;
    }
  }
}

TEST(DisplayIds, FollowTheMonitorListAndSkipWhatIsMissingOnEitherSide) {
  std::vector<DriverMonitor> list = {monitor(4), monitor(2), monitor(3), monitor(4)};
  VirtualDisplayStorage storage{{{2, 20}, {4, 40}, {9, 90}}};
  // The list order 4, 2, 3, 4 gives 40, 20, nothing for 3, which has no stored display, and 40
  // again. The stored 9 has no monitor and does not appear.
  EXPECT_EQ(display_ids_for_monitors(list, storage), (std::vector<uint32_t>{40, 20, 40}));
  EXPECT_TRUE(display_ids_for_monitors({}, storage).empty());
}

TEST(NewDisplay, IsTheFirstWhoseIdWasNotThereBefore) {
  std::vector<DisplayEntry> before = {{1, "\\\\.\\DISPLAY1"}, {2, "\\\\.\\DISPLAY2"}};
  std::vector<DisplayEntry> now = {
      {2, "\\\\.\\DISPLAY2"}, {5, "\\\\.\\DISPLAY5"}, {6, "\\\\.\\DISPLAY6"}};
  // Display 2 was there before, so 5 is the first new id in list order and 6 is passed over. The
  // null check has to stop the test here, as the next line follows the pointer.
  ASSERT_NE(find_new_display(before, now), nullptr);
  EXPECT_EQ(find_new_display(before, now)->display_id, 5u);
  EXPECT_EQ(find_new_display(before, before), nullptr);
  // A display that went away and came back under a new name is still the same id.
  EXPECT_EQ(find_new_display(before, {{1, "\\\\.\\DISPLAY9"}}), nullptr);
}

TEST(SetDisplayMode, AsksForTheSizeAndRateThroughTheAnsiCalls) {
  platform::SimDesktop desktop;
  desktop.add_display({});                       // \\.\DISPLAY1
  desktop.add_display({}).change_result = -2;    // \\.\DISPLAY2 refuses
  desktop.add_display({}).fail_settings = true;  // \\.\DISPLAY3 cannot be read
  platform::SimulatedDisplays displays(desktop);
  platform::displays().install(&displays);
  VirtualDisplayParams params{2560, 1440, 7, true, 75, "x"};
  EXPECT_TRUE(set_display_mode({0x10001, "\\\\.\\DISPLAY1"}, params));
  EXPECT_FALSE(set_display_mode({0x10002, "\\\\.\\DISPLAY2"}, params));
  EXPECT_FALSE(set_display_mode({0x10003, "\\\\.\\DISPLAY3"}, params));
  // The slot holds a pointer to a local object, so it is cleared before that object is destroyed
  // and later tests cannot reach it.
  platform::displays().install(nullptr);

  // Results are read back from the simulation that took the calls, not from the desktop it was
  // built with.
  platform::SimDesktop after = displays.desktop();
  // The refused change to DISPLAY2 is still journalled, so the two entries are DISPLAY1 and
  // DISPLAY2, in call order.
  ASSERT_EQ(after.journal.size(), 2u);  // DISPLAY3 fails before a change is asked for
  const platform::SimModeChange& change = after.journal[0];
  EXPECT_TRUE(change.ansi);
  EXPECT_EQ(change.device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(change.flags, 9u);
  ASSERT_TRUE(change.mode);
  EXPECT_EQ(change.mode->width, 2560u);
  EXPECT_EQ(change.mode->height, 1440u);
  EXPECT_EQ(change.mode->frequency, 75u);
  uint32_t asked = platform::kDmPelsWidth | platform::kDmPelsHeight | platform::kDmDisplayFrequency;
  // The fields mask tells which members of the mode count; without these three bits the size and
  // rate would be ignored. Other bits may be set too.
  EXPECT_EQ(change.mode->fields & asked, asked);
  EXPECT_EQ(after.displays[0].width, 2560u);
  EXPECT_EQ(after.displays[0].frequency, 75u);
}

// Below a second the text stays in milliseconds; from there it is in seconds, with a fraction only
// where one is needed: 1500 ms gives "1.5s".
TEST(DurationText, WritesSecondsAndMilliseconds) {
  EXPECT_EQ(duration_text(std::chrono::seconds(5)), "5s");
  EXPECT_EQ(duration_text(std::chrono::milliseconds(200)), "200ms");
  EXPECT_EQ(duration_text(std::chrono::milliseconds(1500)), "1.5s");
}

}  // namespace
}  // namespace vdisplay
