/*
 * Answers the Windows display calls from a SimDesktop held in a store, so display code can run
 * without real monitors. Queries other than query_display_config go through read(), which runs a
 * function inside a store transaction and discards its edits. Both change_display_settings_ex
 * forms end in change(), which checks a mode, stages or applies it, and journals the call. The
 * fail_ flags and preset result codes in the desktop decide which calls fail.
 */
#include "platform/sim_displays.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/error.hpp"

namespace platform {
namespace {

constexpr uint32_t kCurrentModeFields = kDmBitsPerPel | kDmPelsWidth | kDmPelsHeight |
                                        kDmDisplayFlags | kDmDisplayFrequency | kDmPosition |
                                        kDmDisplayOrientation | kDmDisplayFixedOutput;
// Listed modes carry no position or orientation bits, so merging one into a display leaves its
// placement alone.
constexpr uint32_t kListedModeFields =
    kDmBitsPerPel | kDmPelsWidth | kDmPelsHeight | kDmDisplayFlags | kDmDisplayFrequency;
constexpr int32_t kErrorGenFailure = 31;
constexpr uint32_t kMonitorDeviceActive = 0x1;
constexpr uint32_t kMonitorDeviceAttached = 0x2;

// Builds a complete mode from the display's state. fixed_output and display_flags are not copied
// and keep DisplayMode's defaults.
DisplayMode current_mode(const SimDisplay& d) {
  DisplayMode m;
  m.fields = kCurrentModeFields;
  m.x = d.x;
  m.y = d.y;
  m.orientation = d.orientation;
  m.bits_per_pel = d.bits_per_pel;
  m.width = d.width;
  m.height = d.height;
  m.frequency = d.frequency;
  return m;
}

// `mode`'s flagged values laid over `base`.
DisplayMode merge(DisplayMode base, const DisplayMode& mode) {
  // Unflagged values are ignored: a mode that flags only kDmPelsWidth, with width 1280, laid over
  // 1920x1080 gives 1280x1080.
  if (mode.fields & kDmPosition) base.x = mode.x, base.y = mode.y;
  if (mode.fields & kDmDisplayOrientation) base.orientation = mode.orientation;
  if (mode.fields & kDmDisplayFixedOutput) base.fixed_output = mode.fixed_output;
  if (mode.fields & kDmBitsPerPel) base.bits_per_pel = mode.bits_per_pel;
  if (mode.fields & kDmPelsWidth) base.width = mode.width;
  if (mode.fields & kDmPelsHeight) base.height = mode.height;
  if (mode.fields & kDmDisplayFlags) base.display_flags = mode.display_flags;
  if (mode.fields & kDmDisplayFrequency) base.frequency = mode.frequency;
  // The union of both masks lets partial modes pile up: if one flags the width and the next the
  // frequency, the merged mode flags both.
  base.fields |= mode.fields;
  return base;
}

// Values that `mode` does not flag stay as they were, since it is merged over the current mode
// first.
void apply(SimDisplay& d, const DisplayMode& mode) {
  DisplayMode m = merge(current_mode(d), mode);
  d.x = m.x;
  d.y = m.y;
  d.orientation = m.orientation;
  d.bits_per_pel = m.bits_per_pel;
  d.width = m.width;
  d.height = m.height;
  d.frequency = m.frequency;
}

bool mode_allowed(const SimDisplay& d, const DisplayMode& m) {
  // An empty list accepts every mode.
  if (d.modes.empty()) return true;
  // Width, height and frequency must all match, so pass a merged mode: a partial one would be
  // compared with values it never set.
  SimMode wanted{m.width, m.height, m.frequency};
  return std::find(d.modes.begin(), d.modes.end(), wanted) != d.modes.end();
}

// Applies every staged change; the staged list is emptied.
void apply_staged(SimDesktop& desktop) {
  // Modes are not checked again here, since change() checks them before staging. An entry whose
  // device is gone is skipped and then cleared with the rest.
  for (const SimStagedChange& s : desktop.staged)
    if (SimDisplay* d = desktop.find_device(s.device)) apply(*d, s.mode);
  desktop.staged.clear();
}

bool contains(const SimDisplay& d, int32_t x, int32_t y) {
  // The right and bottom edges are outside, so adjacent monitors share no pixel: with x 0 and
  // width 1920, 1919 is inside and 1920 is not. 64 bits keep left + width from overflowing.
  int64_t left = d.x, top = d.y;
  return x >= left && x < left + d.width && y >= top && y < top + d.height;
}

// Squared distance to the closest pixel of the display, 0 inside it; leaving out the root keeps
// the comparison in integers.
int64_t distance_squared(const SimDisplay& d, int32_t x, int32_t y) {
  auto axis = [](int64_t v, int64_t lo, int64_t len) -> int64_t {
    if (v < lo) return lo - v;
    // The last pixel inside is lo + len - 1: for lo 0 and len 1920, v = 1920 gives 1, just as v =
    // -1 does on the other side.
    if (v >= lo + len) return v - (lo + len - 1);
    return 0;
  };
  int64_t dx = axis(x, d.x, d.width), dy = axis(y, d.y, d.height);
  return dx * dx + dy * dy;
}

// Path counting, the path query and both name lookups share this test, so they agree on which
// displays are in the configuration.
bool in_config(const SimDisplay& d) { return d.attached && d.in_display_config; }

}  // namespace

SimDisplay& SimDesktop::add_display(SimDisplay display) {
  // A detached display may keep handle 0, because find_monitor passes over it anyway.
  if (display.handle == 0 && display.attached) {
    MonitorHandle next = 0x10001;
    // Ends one above the highest handle in use: with 0x10001 and 0x10005 taken, the new one is
    // 0x10006.
    for (const SimDisplay& d : displays) next = std::max(next, d.handle + 1);
    display.handle = next;
  }
  if (display.device.empty()) {
    // Takes the lowest free number: with DISPLAY1 and DISPLAY3 present, the new display becomes
    // DISPLAY2.
    for (size_t n = 1;; ++n) {
      std::string name = fmt::format("\\\\.\\DISPLAY{}", n);
      if (!find_device(name)) {
        display.device = std::move(name);
        break;
      }
    }
  }
  // Both ids at zero count as unset. They then follow the number of displays already present, so
  // the third display gets source 2 and target 0x102.
  if (display.source_id == 0 && display.target_id == 0) {
    display.source_id = static_cast<uint32_t>(displays.size());
    display.target_id = 0x100 + static_cast<uint32_t>(displays.size());
  }
  displays.push_back(std::move(display));
  // The reference points into displays, so do not hold it across further additions.
  return displays.back();
}

// The match is exact, including case. Detached displays are found too, so callers that need an
// attached one must check for it.
SimDisplay* SimDesktop::find_device(std::string_view device) {
  for (SimDisplay& d : displays)
    if (d.device == device) return &d;
  return nullptr;
}

SimDisplay* SimDesktop::find_monitor(MonitorHandle handle) {
  // 0 is what monitor_from_point returns for no monitor, so it must not match a display.
  if (handle == 0) return nullptr;
  for (SimDisplay& d : displays)
    if (d.attached && d.handle == handle) return &d;
  return nullptr;
}

void MemorySimDesktopStore::transact(const std::function<bool(SimDesktop&)>& call) {
  // Held while `call` runs, so transactions from different threads take turns.
  std::lock_guard lock(mutex_);
  // `call` works on a copy, so if it returns false or throws, desktop_ is unchanged.
  SimDesktop copy = desktop_;
  if (call(copy)) desktop_ = std::move(copy);
}

SimulatedDisplays::SimulatedDisplays() : SimulatedDisplays(SimDesktop{}) {}

// own_store_ has to be declared before store_ in the class, because store_ is bound to *own_store_
// during initialization.
SimulatedDisplays::SimulatedDisplays(SimDesktop desktop)
    : own_store_(std::make_unique<MemorySimDesktopStore>(std::move(desktop))),
      store_(*own_store_) {}

// The store is borrowed: the caller must keep it alive as long as this object.
SimulatedDisplays::SimulatedDisplays(SimDesktopStore& store) : store_(store) {}

template <class Fn>
auto SimulatedDisplays::read(Fn fn) {
  // The value leaves the callback by assignment, so fn's result type must be
  // default-constructible.
  decltype(fn(std::declval<SimDesktop&>())) result{};
  store_.transact([&](SimDesktop& d) {
    result = fn(d);
    // false tells the store to save nothing, even if fn edited the desktop.
    return false;
  });
  return result;
}

SimDesktop SimulatedDisplays::desktop() {
  return read([](SimDesktop& d) { return d; });
}

void SimulatedDisplays::update(const std::function<void(SimDesktop&)>& change) {
  store_.transact([&](SimDesktop& d) {
    change(d);
    return true;
  });
}

std::optional<std::vector<MonitorHandle>> SimulatedDisplays::enum_display_monitors() {
  return read([](SimDesktop& desktop) -> std::optional<std::vector<MonitorHandle>> {
    // nullopt means the call failed; an empty list means that no display is attached.
    if (desktop.fail_enum_monitors) return std::nullopt;
    std::vector<MonitorHandle> handles;
    for (const SimDisplay& d : desktop.displays)
      if (d.attached) handles.push_back(d.handle);
    return handles;
  });
}

std::optional<MonitorInfo> SimulatedDisplays::get_monitor_info(MonitorHandle monitor) {
  return read([&](SimDesktop& desktop) -> std::optional<MonitorInfo> {
    const SimDisplay* d = desktop.find_monitor(monitor);
    if (!d || d->fail_monitor_info) return std::nullopt;
    return MonitorInfo{d->device, d->primary ? kMonitorInfoFlagPrimary : 0};
  });
}

std::optional<DisplayMode> SimulatedDisplays::enum_display_settings(std::string_view device,
                                                                    uint32_t mode_num) {
  return read([&](SimDesktop& desktop) -> std::optional<DisplayMode> {
    const SimDisplay* d = desktop.find_device(device);
    if (!d || d->fail_settings) return std::nullopt;
    if (mode_num == kEnumCurrentSettings) {
      if (!d->attached) return std::nullopt;
      return current_mode(*d);
    }
    // The live mode with staged changes on top: a change held back by kCdsNoReset shows here while
    // kEnumCurrentSettings still gives the old mode. Detached displays answer too.
    if (mode_num == kEnumRegistrySettings) {
      DisplayMode m = current_mode(*d);
      for (const SimStagedChange& s : desktop.staged)
        if (s.device == d->device) m = merge(m, s.mode);
      return m;
    }
    // Other numbers index the mode list: with three modes, 0 to 2 answer and 3 gives nullopt,
    // which ends a caller's enumeration.
    if (mode_num >= d->modes.size()) return std::nullopt;
    DisplayMode m;
    m.fields = kListedModeFields;
    m.bits_per_pel = d->bits_per_pel;
    m.width = d->modes[mode_num].width;
    m.height = d->modes[mode_num].height;
    m.frequency = d->modes[mode_num].frequency;
    return m;
  });
}

std::optional<DisplayMode> SimulatedDisplays::enum_display_settings_a(std::string_view device,
                                                                      uint32_t mode_num) {
  return enum_display_settings(device, mode_num);
}

MonitorHandle SimulatedDisplays::monitor_from_point(int32_t x, int32_t y, uint32_t flags) {
  return read([&](SimDesktop& desktop) -> MonitorHandle {
    const SimDisplay* nearest = nullptr;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (const SimDisplay& d : desktop.displays) {
      if (!d.attached) continue;
      if (contains(d, x, y)) return d.handle;
      // A fallback does not end the loop, because a later display may still contain the point, and
      // that one wins.
      if (flags == kMonitorDefaultToPrimary && d.primary) nearest = &d, best = -1;
      // Strictly less, so of two equally near displays the first listed is kept.
      if (flags == kMonitorDefaultToNearest && distance_squared(d, x, y) < best)
        nearest = &d, best = distance_squared(d, x, y);
    }
    return nearest ? nearest->handle : 0;
  });
}

std::optional<int32_t> SimulatedDisplays::process_dpi_awareness() {
  return read([](SimDesktop& desktop) { return desktop.dpi_awareness; });
}

std::optional<MonitorDpi> SimulatedDisplays::dpi_for_monitor(MonitorHandle monitor,
                                                             uint32_t dpi_type) {
  return read([&](SimDesktop& desktop) -> std::optional<MonitorDpi> {
    const SimDisplay* d = desktop.find_monitor(monitor);
    // Without an awareness value the call fails for every monitor. Types 0 to 2 all get the same
    // DPI.
    if (!desktop.dpi_awareness || !d || d->fail_dpi || dpi_type > 2) return std::nullopt;
    // A process that is not DPI aware is told 96, as Windows virtualises the DPI for it.
    uint32_t dpi = *desktop.dpi_awareness == 0 ? 96 : d->dpi;
    return MonitorDpi{dpi, dpi};
  });
}

std::optional<DeviceCaps> SimulatedDisplays::device_caps(std::string_view device) {
  return read([&](SimDesktop& desktop) -> std::optional<DeviceCaps> {
    const SimDisplay* d = desktop.find_device(device);
    if (!d || !d->attached || d->fail_device_context) return std::nullopt;
    auto width = static_cast<int32_t>(d->width);
    // Unset widths fall back to the mode width, which means no scaling. A horz_res of 1280 with a
    // desktop_horz_res of 1920 reads as 150 percent.
    return DeviceCaps{d->horz_size_mm, d->vert_size_mm, d->horz_res.value_or(width),
                      d->desktop_horz_res.value_or(width)};
  });
}

DisplayConfigSizes SimulatedDisplays::display_config_buffer_sizes(uint32_t) {
  return read([](SimDesktop& desktop) {
    if (desktop.fail_display_config) return DisplayConfigSizes{kErrorGenFailure, 0, 0};
    auto paths = static_cast<uint32_t>(
        std::count_if(desktop.displays.begin(), desktop.displays.end(), in_config));
    // Two modes per path, for its source and its target: three displays give 3 paths and 6 modes.
    return DisplayConfigSizes{kErrorSuccess, paths, 2 * paths};
  });
}

DisplayConfigQuery SimulatedDisplays::query_display_config(uint32_t, DisplayConfigSizes sizes) {
  DisplayConfigQuery result;
  store_.transact([&](SimDesktop& desktop) {
    if (desktop.fail_display_config) {
      result.error = kErrorGenFailure;
      return false;
    }
    // Plays a desktop that changes between the size call and the query. With a count of 2, two
    // queries report a short buffer and the third goes on; returning true saves the countdown.
    if (desktop.display_config_races > 0) {
      --desktop.display_config_races;
      result.error = kErrorInsufficientBuffer;
      return true;
    }
    std::vector<DisplayPath> paths;
    for (const SimDisplay& d : desktop.displays)
      if (in_config(d))
        paths.push_back(DisplayPath{d.adapter, d.source_id, d.adapter, d.target_id});
    // Sizes asked for before a display joined are too small: room for 1 path fails with 2
    // displays, and the caller must ask for sizes again.
    if (paths.size() > sizes.paths || 2 * paths.size() > sizes.modes) {
      result.error = kErrorInsufficientBuffer;
      return false;
    }
    result.paths = std::move(paths);
    return false;
  });
  return result;
}

std::optional<std::string> SimulatedDisplays::display_config_source_name(AdapterId adapter,
                                                                         uint32_t source_id) {
  return read([&](SimDesktop& desktop) -> std::optional<std::string> {
    for (const SimDisplay& d : desktop.displays) {
      // A source id is unique only within its adapter, so both must match.
      if (!in_config(d) || d.adapter != adapter || d.source_id != source_id) continue;
      if (d.fail_source_name) return std::nullopt;
      return d.device;
    }
    return std::nullopt;
  });
}

std::optional<std::string> SimulatedDisplays::display_config_target_name(AdapterId adapter,
                                                                         uint32_t target_id) {
  return read([&](SimDesktop& desktop) -> std::optional<std::string> {
    for (const SimDisplay& d : desktop.displays) {
      if (!in_config(d) || d.adapter != adapter || d.target_id != target_id) continue;
      if (d.fail_target_name) return std::nullopt;
      return d.friendly_name;
    }
    return std::nullopt;
  });
}

std::optional<DisplayDevice> SimulatedDisplays::enum_display_devices(
    std::optional<std::string_view> device, uint32_t index, uint32_t) {
  return read([&](SimDesktop& desktop) -> std::optional<DisplayDevice> {
    // Without a device, index runs over the adapters, detached ones included. With one, it counts
    // that device's monitors, of which there is at most one.
    if (!device) {
      if (index >= desktop.displays.size()) return std::nullopt;
      const SimDisplay& d = desktop.displays[index];
      uint32_t flags = (d.attached ? kDisplayDeviceAttachedToDesktop : 0) |
                       (d.attached && d.primary ? kDisplayDevicePrimaryDevice : 0);
      return DisplayDevice{d.device, d.adapter_string, flags, "PCI\\VEN_SIM&DEV_0001",
                           fmt::format("\\Registry\\Machine\\System\\Video\\Sim\\{:04}", index)};
    }
    const SimDisplay* d = desktop.find_device(*device);
    if (!d || index != 0 || d->monitor_string.empty()) return std::nullopt;
    uint32_t flags = d->attached ? kMonitorDeviceActive | kMonitorDeviceAttached : 0;
    return DisplayDevice{d->device + "\\Monitor0", d->monitor_string, flags, "MONITOR\\SIM0001",
                         ""};
  });
}

int32_t SimulatedDisplays::change_display_settings_ex(std::optional<std::string_view> device,
                                                      const DisplayMode* mode, uint32_t flags) {
  return change(false, device, mode, flags);
}

int32_t SimulatedDisplays::change_display_settings_ex_a(std::optional<std::string_view> device,
                                                        const DisplayMode* mode, uint32_t flags) {
  return change(true, device, mode, flags);
}

int32_t SimulatedDisplays::change(bool ansi, std::optional<std::string_view> device,
                                  const DisplayMode* mode, uint32_t flags) {
  int32_t result = kDispChangeSuccessful;
  store_.transact([&](SimDesktop& desktop) {
    // A lambda, so that each early return still reaches the journal entry below.
    auto decide = [&]() -> int32_t {
      if ((flags & kCdsReset) && (flags & kCdsNoReset)) return kDispChangeBadFlags;
      if (!device && !mode) {
        // Apply everything that was staged.
        if (desktop.apply_result < 0) return desktop.apply_result;
        // Reached with a zero or positive apply_result: the changes take effect and the code is
        // passed on. A negative one leaves them staged.
        apply_staged(desktop);
        return desktop.apply_result;
      }
      SimDisplay* d = nullptr;
      if (device) {
        d = desktop.find_device(*device);
      } else {
        // No device means the attached primary display; if several are marked primary, the last
        // one is used.
        for (SimDisplay& each : desktop.displays)
          if (each.attached && each.primary) d = &each;
      }
      if (!d) return kDispChangeBadParam;
      // A preset result comes before the mode checks and changes nothing.
      if (d->change_result) return *d->change_result;
      // A device without a mode applies the whole staged list, other devices' changes included.
      if (!mode) {
        apply_staged(desktop);
        return kDispChangeSuccessful;
      }
      // The check sees the complete outcome: a width of 1280 alone, over 1920x1080 at 60, is
      // looked up as 1280x1080 at 60.
      DisplayMode wanted = merge(current_mode(*d), *mode);
      if (!mode_allowed(*d, wanted)) return kDispChangeBadMode;
      // A test call passes the same checks but stops before staging or applying.
      if (flags & kCdsTest) return kDispChangeSuccessful;
      if (flags & kCdsNoReset) {
        // Each device has one staged entry; a second change merges into it and wins where both
        // flag a value.
        auto staged = std::find_if(desktop.staged.begin(), desktop.staged.end(),
                                   [&](const SimStagedChange& s) { return s.device == d->device; });
        if (staged == desktop.staged.end())
          desktop.staged.push_back(SimStagedChange{d->device, *mode});
        else
          staged->mode = merge(staged->mode, *mode);
        return kDispChangeSuccessful;
      }
      // A change that is not held back applies whatever was staged before it, as Windows does.
      std::string name = d->device;
      // Staged changes go first, so this call's mode wins where both set the same value.
      apply_staged(desktop);
      if (SimDisplay* target = desktop.find_device(name)) apply(*target, *mode);
      return kDispChangeSuccessful;
    };
    result = decide();
    desktop.journal.push_back(
        SimModeChange{ansi, device ? std::optional<std::string>(*device) : std::nullopt,
                      mode ? std::optional<DisplayMode>(*mode) : std::nullopt, flags, result});
    // Saved in every case, since refused and test calls add a journal entry too.
    return true;
  });
  return result;
}

}  // namespace platform
