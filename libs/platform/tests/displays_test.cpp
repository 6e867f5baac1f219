/*
 * Exercises the simulated desktop through the calls a display client would make: listing monitors
 * and devices, hit testing, staging and applying modes, and querying display paths. Most tests
 * start from two_monitors, adjust the SimDesktop before handing it to SimulatedDisplays or later
 * through update, and then read the outcome back through the same interface. The last test
 * installs the simulation as the process-wide displays facility and checks that monitor_at_point
 * sees it.
 */
#include "platform/displays.hpp"

#include <gtest/gtest.h>

#include "platform/monitor_at_point.hpp"
#include "platform/sim_displays.hpp"

namespace platform {
namespace {

// Two side-by-side monitors with a 100-pixel gap, and a display device that is not attached.
SimDesktop two_monitors() {
  // Devices are numbered in the order added, detached ones included, so the right monitor is
  // DISPLAY3. Its handle is left unset and the tests expect 0x1'0000'0002, the one after the left
  // monitor's.
  SimDesktop d;
  SimDisplay left;
  left.handle = 0x1'0000'0001;  // wider than 32 bits, as on 64-bit Windows
  left.primary = true;
  d.add_display(left);
  SimDisplay off;
  off.attached = false;
  d.add_display(off);
  SimDisplay right;
  // The left monitor keeps its default size, which the tests take as 1920 by 1080 at the origin,
  // so x from 1920 to 2019 belongs to no monitor.
  right.x = 2020;
  right.width = 1280;
  right.height = 720;
  right.modes = {{1280, 720, 60}, {1920, 1080, 60}};
  d.add_display(right);
  return d;
}

TEST(SimulatedDisplays, ListsAttachedMonitorsAndAllDisplayDevices) {
  SimulatedDisplays sim(two_monitors());
  auto monitors = sim.enum_display_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0], 0x1'0000'0001u);
  EXPECT_EQ(sim.get_monitor_info((*monitors)[0])->device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(sim.get_monitor_info((*monitors)[0])->flags, kMonitorInfoFlagPrimary);
  EXPECT_EQ(sim.get_monitor_info((*monitors)[1])->device, "\\\\.\\DISPLAY3");
  EXPECT_FALSE(sim.get_monitor_info(0x42));

  // Device indexes count the detached display too, unlike the monitor list above, which has two
  // entries. Index 3 is therefore the first past the end.
  const struct {
    uint32_t index;
    const char* name;
    uint32_t flags;
  } devices[] = {
      {0, "\\\\.\\DISPLAY1", kDisplayDeviceAttachedToDesktop | kDisplayDevicePrimaryDevice},
      {1, "\\\\.\\DISPLAY2", 0},
      {2, "\\\\.\\DISPLAY3", kDisplayDeviceAttachedToDesktop},
  };
  for (const auto& c : devices) {
    auto dev = sim.enum_display_devices(std::nullopt, c.index, 0);
    ASSERT_TRUE(dev) << c.index;
    EXPECT_EQ(dev->name, c.name);
    EXPECT_EQ(dev->state_flags, c.flags) << c.index;
  }
  EXPECT_FALSE(sim.enum_display_devices(std::nullopt, 3, 0));
  // Given a device name, the call lists the monitors on that device instead, and index 0 is the
  // single one here.
  EXPECT_EQ(sim.enum_display_devices("\\\\.\\DISPLAY1", 0, 0)->string, "Generic Monitor");
  EXPECT_FALSE(sim.enum_display_devices("\\\\.\\DISPLAY1", 1, 0));
}

TEST(SimulatedDisplays, FindsTheMonitorAtAPoint) {
  SimulatedDisplays sim(two_monitors());
  // Left and top edges are inside, right and bottom edges outside. A miss then depends on the
  // flag: x = 2015 lies 5 pixels from the right monitor and about 95 from the left, so nearest
  // picks the right one.
  const struct {
    int32_t x, y;
    uint32_t flags;
    MonitorHandle want;
  } cases[] = {
      {0, 0, kMonitorDefaultToNull, 0x1'0000'0001},
      {1919, 1079, kMonitorDefaultToNull, 0x1'0000'0001},
      {1920, 0, kMonitorDefaultToNull, 0},   // right edge is outside
      {2000, 10, kMonitorDefaultToNull, 0},  // the gap
      {2020, 719, kMonitorDefaultToNull, 0x1'0000'0002},
      {2020, 720, kMonitorDefaultToNull, 0},
      {2000, 10, kMonitorDefaultToPrimary, 0x1'0000'0001},
      {2015, 10, kMonitorDefaultToNearest, 0x1'0000'0002},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sim.monitor_from_point(c.x, c.y, c.flags), c.want) << c.x << "," << c.y;
}

TEST(SimulatedDisplays, StagedChangesWaitForTheReset) {
  SimulatedDisplays sim(two_monitors());
  auto mode = sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumCurrentSettings);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->x, 2020);
  mode->x = -1280;
  // The fields mask states which members of the mode the change is meant to set.
  mode->fields |= kDmPosition;
  EXPECT_EQ(sim.change_display_settings_ex("\\\\.\\DISPLAY3", &*mode,
                                           kCdsUpdateRegistry | kCdsGlobal | kCdsNoReset),
            kDispChangeSuccessful);
  // With kCdsNoReset the new position reaches the registry settings while the current ones, and
  // hit testing with them, stay as they were.
  EXPECT_EQ(sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumCurrentSettings)->x, 2020);
  EXPECT_EQ(sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumRegistrySettings)->x, -1280);
  EXPECT_EQ(sim.monitor_from_point(-10, 0, kMonitorDefaultToNull), 0u);

  // A call with neither device nor mode applies what was staged. The right monitor then covers x
  // from -1280 to -1, so the point at -10 that missed before now hits.
  EXPECT_EQ(sim.change_display_settings_ex(std::nullopt, nullptr, kCdsReset),
            kDispChangeSuccessful);
  EXPECT_EQ(sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumCurrentSettings)->x, -1280);
  EXPECT_EQ(sim.monitor_from_point(-10, 0, kMonitorDefaultToNull), 0x1'0000'0002u);

  SimDesktop after = sim.desktop();
  EXPECT_TRUE(after.staged.empty());
  // The journal records both calls, the staging one and the reset, with the arguments they came
  // with.
  ASSERT_EQ(after.journal.size(), 2u);
  EXPECT_EQ(after.journal[0].device, "\\\\.\\DISPLAY3");
  EXPECT_EQ(after.journal[0].flags, kCdsUpdateRegistry | kCdsGlobal | kCdsNoReset);
  EXPECT_FALSE(after.journal[1].device);
  EXPECT_FALSE(after.journal[1].mode);
}

TEST(SimulatedDisplays, AFailedResetKeepsTheStagedChanges) {
  SimDesktop desktop = two_monitors();
  // Makes applying the staged changes fail, while staging itself still goes through.
  desktop.apply_result = kDispChangeFailed;
  SimulatedDisplays sim(desktop);
  DisplayMode moved{kDmPosition, 0, 1080};
  sim.change_display_settings_ex("\\\\.\\DISPLAY3", &moved, kCdsUpdateRegistry | kCdsNoReset);
  EXPECT_EQ(sim.change_display_settings_ex(std::nullopt, nullptr, kCdsReset), kDispChangeFailed);
  // The current position is untouched and the entry stays staged after the failure.
  EXPECT_EQ(sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumCurrentSettings)->y, 0);
  EXPECT_EQ(sim.desktop().staged.size(), 1u);
}

TEST(SimulatedDisplays, AnImmediateModeChangeChecksTheModeList) {
  SimulatedDisplays sim(two_monitors());
  DisplayMode moved{kDmPosition, 0, 1080};
  // Staged on the other display, to show further down that an immediate change carries it along.
  sim.change_display_settings_ex("\\\\.\\DISPLAY1", &moved, kCdsUpdateRegistry | kCdsNoReset);

  auto mode = sim.enum_display_settings_a("\\\\.\\DISPLAY3", kEnumCurrentSettings);
  ASSERT_TRUE(mode);
  mode->width = 1920;
  mode->height = 1080;
  // DISPLAY3 lists 1920 by 1080 at 60 Hz but not at 75, so the size alone is not enough for a
  // match and the first attempt is refused.
  mode->frequency = 75;
  mode->fields |= kDmPelsWidth | kDmPelsHeight | kDmDisplayFrequency;
  EXPECT_EQ(
      sim.change_display_settings_ex_a("\\\\.\\DISPLAY3", &*mode, kCdsUpdateRegistry | kCdsGlobal),
      kDispChangeBadMode);
  mode->frequency = 60;
  EXPECT_EQ(
      sim.change_display_settings_ex_a("\\\\.\\DISPLAY3", &*mode, kCdsUpdateRegistry | kCdsGlobal),
      kDispChangeSuccessful);
  auto now = sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumCurrentSettings);
  EXPECT_EQ(now->width, 1920u);
  EXPECT_EQ(now->frequency, 60u);
  // A change that is not held back also applies what was staged before it.
  EXPECT_EQ(sim.enum_display_settings("\\\\.\\DISPLAY1", kEnumCurrentSettings)->y, 1080);
  // Set because the last change went through the call with the _a suffix.
  EXPECT_TRUE(sim.desktop().journal.back().ansi);

  EXPECT_EQ(sim.change_display_settings_ex("\\\\.\\DISPLAY9", &*mode, 0), kDispChangeBadParam);
  // A scripted result is handed back as it is, here for a display that exists, unlike DISPLAY9
  // above.
  sim.update([](SimDesktop& d) { d.displays[0].change_result = -2; });
  EXPECT_EQ(sim.change_display_settings_ex("\\\\.\\DISPLAY1", &moved, 0), -2);
}

TEST(SimulatedDisplays, AnswersDpiDeviceCapsAndDisplayConfigNames) {
  SimDesktop desktop = two_monitors();
  desktop.displays[0].dpi = 144;
  // Set apart from the current width, so the test can tell that device_caps reports the two
  // separately.
  desktop.displays[0].desktop_horz_res = 3840;
  desktop.displays[0].friendly_name = "Left Panel";
  SimulatedDisplays sim(desktop);
  EXPECT_EQ(sim.process_dpi_awareness(), 2);
  EXPECT_EQ(sim.dpi_for_monitor(0x1'0000'0001, kMdtEffectiveDpi)->x, 144u);
  auto caps = sim.device_caps("\\\\.\\DISPLAY1");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->horz_res, 1920);
  EXPECT_EQ(caps->desktop_horz_res, 3840);
  EXPECT_FALSE(sim.device_caps("\\\\.\\DISPLAY2"));

  auto sizes = sim.display_config_buffer_sizes(kQdcOnlyActivePaths);
  EXPECT_EQ(sizes.error, kErrorSuccess);
  // The detached display contributes no path.
  EXPECT_EQ(sizes.paths, 2u);
  auto query = sim.query_display_config(kQdcOnlyActivePaths, sizes);
  ASSERT_EQ(query.error, kErrorSuccess);
  ASSERT_EQ(query.paths.size(), 2u);
  const DisplayPath& p = query.paths[0];
  EXPECT_EQ(sim.display_config_source_name(p.source_adapter, p.source_id), "\\\\.\\DISPLAY1");
  EXPECT_EQ(sim.display_config_target_name(p.source_adapter, p.target_id), "Left Panel");
  // The source id is valid but the adapter is not, so both must match for a name to be found.
  EXPECT_FALSE(sim.display_config_source_name(AdapterId{7, 0}, p.source_id));
  // Room for one path is too little for the two active ones.
  EXPECT_EQ(sim.query_display_config(kQdcOnlyActivePaths, {kErrorSuccess, 1, 2}).error,
            kErrorInsufficientBuffer);

  sim.update([](SimDesktop& d) {
    // One race makes the next query fail as if the layout had grown since the sizes were read. The
    // same sizes work on the second try, as the count is used up.
    d.display_config_races = 1;
    // Without an awareness value the DPI of a monitor is unavailable as well, although display 0
    // still has its dpi set.
    d.dpi_awareness.reset();
  });
  EXPECT_EQ(sim.query_display_config(kQdcOnlyActivePaths, sizes).error, kErrorInsufficientBuffer);
  EXPECT_EQ(sim.query_display_config(kQdcOnlyActivePaths, sizes).error, kErrorSuccess);
  EXPECT_FALSE(sim.process_dpi_awareness());
  EXPECT_FALSE(sim.dpi_for_monitor(0x1'0000'0001, kMdtEffectiveDpi));
}

TEST(SimulatedDisplays, ADisplayAddedLaterIsEnumerated) {
  SimulatedDisplays sim(two_monitors());
  // Changes the running simulation, so the enumeration below has to reflect the new display
  // without a new SimulatedDisplays.
  sim.update([](SimDesktop& d) {
    SimDisplay added;
    added.x = -1920;
    d.add_display(added);
  });
  auto monitors = sim.enum_display_monitors();
  ASSERT_EQ(monitors->size(), 3u);
  EXPECT_EQ(monitors->back(), 0x1'0000'0003u);
  EXPECT_EQ(sim.get_monitor_info(monitors->back())->device, "\\\\.\\DISPLAY4");
  EXPECT_EQ(sim.monitor_from_point(-1, 0, kMonitorDefaultToNull), 0x1'0000'0003u);
}

TEST(SimulatedDisplays, FailureSwitchesAffectOnlyTheirCall) {
  SimDesktop desktop = two_monitors();
  desktop.displays[0].fail_monitor_info = true;
  // Index 2 is DISPLAY3, because the detached display holds index 1.
  desktop.displays[2].fail_settings = true;
  SimulatedDisplays sim(desktop);
  EXPECT_FALSE(sim.get_monitor_info(0x1'0000'0001));
  // The display whose monitor info fails still answers for its settings, and the other one the
  // reverse.
  EXPECT_TRUE(sim.enum_display_settings("\\\\.\\DISPLAY1", kEnumCurrentSettings));
  EXPECT_FALSE(sim.enum_display_settings("\\\\.\\DISPLAY3", kEnumCurrentSettings));
  EXPECT_TRUE(sim.get_monitor_info(0x1'0000'0002));
  sim.update([](SimDesktop& d) { d.fail_enum_monitors = true; });
  EXPECT_FALSE(sim.enum_display_monitors());
}

TEST(MonitorAtPoint, SeesTheDesktopOfTheDisplaysFacility) {
  SimulatedDisplays sim(two_monitors());
  displays().install(&sim);
  EXPECT_EQ(monitor_at_point().get().monitor_at(2020, 0), 0x1'0000'0002u);
  EXPECT_FALSE(monitor_at_point().get().monitor_at(2000, 0));
  // sim is a local object, so the facility must let go of it before the test returns. The checks
  // above use EXPECT, which carries on after a failure and so still reaches this line.
  displays().install(nullptr);
}

}  // namespace
}  // namespace platform
