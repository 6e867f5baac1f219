/*
 * Runs the display interface against the live desktop and compares its answers with one fixed
 * setup, so another desktop makes these tests fail. The tests share the object behind displays()
 * and go from reading monitors and modes, through names, to writing a mode back. The last test
 * also calls the system directly and compares whole records byte by byte with those built from a
 * DisplayMode.
 */
#include "platform/displays.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "win/display_mode_record.hpp"

namespace platform {
namespace {

// wine's headless desktop: one primary 1024x768 display at the origin, handle 0x1.
TEST(Win32Displays, ReportsTheOneDisplay) {
  Displays& d = displays().get();
  auto monitors = d.enum_display_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  MonitorHandle h = monitors->front();
  auto info = d.get_monitor_info(h);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(info->flags, kMonitorInfoFlagPrimary);

  // The wide and the ANSI query must describe the same mode, so both go through the same checks.
  for (auto mode : {d.enum_display_settings(info->device, kEnumCurrentSettings),
                    d.enum_display_settings_a(info->device, kEnumCurrentSettings)}) {
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->x, 0);
    EXPECT_EQ(mode->y, 0);
    EXPECT_EQ(mode->width, 1024u);
    EXPECT_EQ(mode->height, 768u);
    EXPECT_EQ(mode->frequency, 60u);
    // A mode's position counts only when this bit is in its fields; without it the zeros above
    // would prove nothing.
    EXPECT_TRUE(mode->fields & kDmPosition);
  }
  EXPECT_FALSE(d.enum_display_settings("\\\\.\\DISPLAY9", kEnumCurrentSettings));

  // The point (10, 10) lies within 1024x768 and gives the handle; (-5000, -5000) lies on no
  // display, and the null default then gives 0 instead of the nearest one.
  EXPECT_EQ(d.monitor_from_point(10, 10, kMonitorDefaultToNull), h);
  EXPECT_EQ(d.monitor_from_point(-5000, -5000, kMonitorDefaultToNull), 0u);

  auto caps = d.device_caps(info->device);
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->horz_res, 1024);
  EXPECT_EQ(caps->desktop_horz_res, 1024);
  // An awareness of 0 means the process is unaware of DPI, so the value is checked only for an
  // aware process; 96 is a scale of 100%.
  if (auto awareness = d.process_dpi_awareness(); awareness && *awareness != 0) {
    EXPECT_EQ(d.dpi_for_monitor(h, kMdtEffectiveDpi)->x, 96u);
  }
}

TEST(Win32Displays, NamesTheDisplayThroughTheDisplayConfiguration) {
  Displays& d = displays().get();
  // The sizes come first because the query needs them for its path and mode buffers.
  auto sizes = d.display_config_buffer_sizes(kQdcOnlyActivePaths);
  ASSERT_EQ(sizes.error, kErrorSuccess);
  auto query = d.query_display_config(kQdcOnlyActivePaths, sizes);
  ASSERT_EQ(query.error, kErrorSuccess);
  ASSERT_EQ(query.paths.size(), 1u);
  const DisplayPath& p = query.paths[0];
  EXPECT_EQ(d.display_config_source_name(p.source_adapter, p.source_id), "\\\\.\\DISPLAY1");
  EXPECT_EQ(d.display_config_target_name(p.source_adapter, p.target_id), "Display1");

  // Without a device name the call lists adapters; given an adapter's name, as below, it lists the
  // monitors on it.
  auto adapter = d.enum_display_devices(std::nullopt, 0, 0);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(adapter->string, "Wine Adapter");
  EXPECT_TRUE(adapter->state_flags & kDisplayDeviceAttachedToDesktop);
  EXPECT_TRUE(d.enum_display_devices(adapter->name, 0, 0));
}

TEST(Win32Displays, StagesAndAppliesAnUnchangedPosition) {
  Displays& d = displays().get();
  auto mode = d.enum_display_settings("\\\\.\\DISPLAY1", kEnumCurrentSettings);
  ASSERT_TRUE(mode);
  mode->fields |= kDmPosition;
  // With the no-reset flag the mode is only stored in the registry; the call below with neither
  // device nor mode applies what is stored. Zero is success and a positive result asks for a
  // restart, while failures are negative, hence the comparisons with 0.
  EXPECT_GE(d.change_display_settings_ex("\\\\.\\DISPLAY1", &*mode,
                                         kCdsUpdateRegistry | kCdsGlobal | kCdsNoReset),
            0);
  EXPECT_GE(d.change_display_settings_ex(std::nullopt, nullptr, kCdsReset), 0);
  EXPECT_LT(d.change_display_settings_ex("\\\\.\\DISPLAY9", &*mode, kCdsUpdateRegistry), 0);

  auto ansi = d.enum_display_settings_a("\\\\.\\DISPLAY1", kEnumCurrentSettings);
  ASSERT_TRUE(ansi);
  EXPECT_EQ(
      d.change_display_settings_ex_a("\\\\.\\DISPLAY1", &*ansi, kCdsUpdateRegistry | kCdsGlobal),
      kDispChangeSuccessful);
}

// A mode change passes the record that the query filled, with only the changed values written
// over it: its versions and device name go back as the system gave them, as a display driver
// may refuse a record without them. A mode made by hand gets a fresh record.
TEST(Win32Displays, ChangesTheModeFromTheRecordTheQueryFilled) {
  Displays& d = displays().get();
  const char* device = "\\\\.\\DISPLAY1";
  auto changed = [](DisplayMode mode) {
    mode.width = 800;
    mode.height = 600;
    mode.frequency = 75;
    mode.fields |= kDmPelsWidth | kDmPelsHeight | kDmDisplayFrequency;
    return mode;
  };
  // Generic, as it serves both DEVMODEA and DEVMODEW. The first two checks make sure the system
  // filled in a version and a name, since otherwise a fresh record could pass as the query's own.
  auto check = [&](auto filled, auto passed) {
    EXPECT_NE(filled.dmSpecVersion, 0);
    EXPECT_NE(filled.dmDeviceName[0], 0);
    auto expected = filled;
    expected.dmPelsWidth = 800;
    expected.dmPelsHeight = 600;
    expected.dmDisplayFrequency = 75;
    expected.dmFields |= DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    EXPECT_EQ(std::memcmp(&passed, &expected, sizeof passed), 0);
  };

  DEVMODEA filled_a{};
  filled_a.dmSize = sizeof filled_a;
  ASSERT_TRUE(::EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &filled_a));
  auto mode_a = d.enum_display_settings_a(device, kEnumCurrentSettings);
  ASSERT_TRUE(mode_a);
  check(filled_a, mode_record_a(changed(*mode_a)));

  // The byte comparison covers the whole record, so it starts zeroed apart from the versions and
  // size set here.
  DEVMODEW filled_w{};
  filled_w.dmSpecVersion = filled_w.dmDriverVersion = 0x0401;
  filled_w.dmSize = sizeof filled_w;
  ASSERT_TRUE(::EnumDisplaySettingsW(L"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &filled_w));
  auto mode_w = d.enum_display_settings(device, kEnumCurrentSettings);
  ASSERT_TRUE(mode_w);
  check(filled_w, mode_record_w(changed(*mode_w)));

  const DisplayMode by_hand{kDmPosition, 5, 6};
  // The second mode came from the ANSI query, so the wide builder must start afresh: the device
  // name is empty, yet the position is carried over, 5 for the first mode and 0 for the second.
  for (const DisplayMode& mode : {by_hand, *mode_a}) {  // an A record is no W record
    DEVMODEW fresh = mode_record_w(mode);
    EXPECT_EQ(fresh.dmSize, sizeof fresh);
    EXPECT_EQ(fresh.dmSpecVersion, 0x0401);
    EXPECT_EQ(fresh.dmDeviceName[0], 0);
    EXPECT_EQ(fresh.dmPosition.x, mode.x);
  }
  DEVMODEA fresh_a = mode_record_a(by_hand);
  EXPECT_EQ(fresh_a.dmSize, sizeof fresh_a);
  EXPECT_EQ(fresh_a.dmSpecVersion, 0);
  EXPECT_EQ(fresh_a.dmPosition.y, 6);
}

}  // namespace
}  // namespace platform
