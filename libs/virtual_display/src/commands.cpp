/*
 * Supplies the steps for adding a virtual monitor and finding the Windows display it became. A new
 * monitor gets a mode list and a free id, then passes the duplicate checks before it joins the
 * wanted list. To find its display, a caller lists the displays before and after the change,
 * compares the two lists, and sets the wanted mode on the newcomer. The functions work on lists
 * passed in by the caller; the one thing kept between calls is the constant mode table.
 */
#include "virtual_display/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/displays.hpp"

namespace vdisplay {

// Built on the first call and never freed, so the reference stays valid even while the process
// shuts down.
const std::vector<DriverMode>& supported_modes() {
  static const auto* const modes = [] {
    const std::vector<uint32_t> a = {24, 30, 60, 144, 240}, b = {60, 144, 240}, c = {60};
    return new std::vector<DriverMode>{
        {4096, 2160, a}, {3840, 2160, a}, {3840, 1600, a}, {3840, 1080, a}, {3440, 1440, a},
        {3240, 2160, c}, {3200, 1800, a}, {3000, 2000, c}, {2880, 1800, c}, {2880, 1620, a},
        {2736, 1824, c}, {2560, 1600, a}, {2560, 1440, a}, {2560, 1080, a}, {2496, 1664, c},
        {2256, 1504, c}, {2048, 1152, b}, {1920, 1200, b}, {1920, 1080, a}, {1800, 1200, c},
        {1680, 1050, b}, {1600, 1200, a}, {1600, 900, b},  {1440, 900, b},  {1366, 768, b},
        {1280, 800, b},  {1280, 720, b}};
  }();
  return *modes;
}

// Starts from a copy of the table and matches on size alone. 1920x1080 at 75 returns the table
// unchanged, while 1000x700 at 75 gains one more entry with the single rate 75. A second entry for
// a listed size would fail the duplicate check in add_local_monitor.
std::vector<DriverMode> build_mode_list(uint32_t width, uint32_t height, uint32_t refresh_rate) {
  std::vector<DriverMode> modes = supported_modes();
  bool listed = std::any_of(modes.begin(), modes.end(), [&](const DriverMode& m) {
    return m.width == width && m.height == height;
  });
  if (!listed) modes.push_back(DriverMode{width, height, {refresh_rate}});
  return modes;
}

// Takes the lowest free id from 2 up: with 2, 3 and 5 in use it gives 4. An id is free again once
// its monitor has left the list.
uint32_t choose_monitor_id(const std::vector<DriverMonitor>& monitors) {
  for (uint32_t id = 2;; ++id) {
    bool used = std::any_of(monitors.begin(), monitors.end(),
                            [&](const DriverMonitor& m) { return m.id == id; });
    if (!used) return id;
  }
}

// Every check runs before the push, so on an error the list is as it was. The same rate may appear
// under different sizes, but not twice within one mode.
tl::expected<void, std::string> add_local_monitor(std::vector<DriverMonitor>& monitors,
                                                  DriverMonitor monitor) {
  for (const DriverMonitor& m : monitors)
    if (m.id == monitor.id)
      return tl::unexpected(fmt::format("Duplicate monitor with ID {}", monitor.id));
  const auto& modes = monitor.modes;
  for (size_t i = 0; i < modes.size(); ++i) {
    for (size_t j = i + 1; j < modes.size(); ++j)
      if (modes[i].width == modes[j].width && modes[i].height == modes[j].height)
        return tl::unexpected(fmt::format("Duplicate mode {}x{} on monitor {}", modes[i].width,
                                          modes[i].height, monitor.id));
    const auto& rates = modes[i].refresh_rates;
    for (size_t a = 0; a < rates.size(); ++a)
      for (size_t b = a + 1; b < rates.size(); ++b)
        if (rates[a] == rates[b])
          return tl::unexpected(fmt::format("Duplicate refresh rate {} on mode {}x{} on monitor {}",
                                            rates[a], modes[i].width, modes[i].height, monitor.id));
  }
  monitors.push_back(std::move(monitor));
  return {};
}

// Follows the order of the monitors, not of the map. A monitor with no stored entry is skipped, so
// the result can be shorter than the list and positions in the two need not match.
std::vector<uint32_t> display_ids_for_monitors(const std::vector<DriverMonitor>& monitors,
                                               const VirtualDisplayStorage& storage) {
  std::vector<uint32_t> ids;
  for (const DriverMonitor& m : monitors)
    if (auto it = storage.displays.find(m.id); it != storage.displays.end())
      ids.push_back(it->second);
  return ids;
}

// The Windows displays as the monitor lookup lists them: every monitor handle whose monitor info
// and current settings can be read, in enumeration order. Only the id and the device name are
// needed here, so the scale and the friendly name are not asked for.
tl::expected<std::vector<DisplayEntry>, std::string> list_displays() {
  platform::Displays& displays = platform::displays().get();
  auto handles = displays.enum_display_monitors();
  if (!handles) return tl::unexpected(std::string("Failed to enumerate display monitors"));
  std::vector<DisplayEntry> out;
  out.reserve(handles->size());
  for (platform::MonitorHandle handle : *handles) {
    auto info = displays.get_monitor_info(handle);
    if (!info) continue;
    // The settings are read only as a test; their values are not kept.
    if (!displays.enum_display_settings(info->device, platform::kEnumCurrentSettings)) continue;
    out.push_back(DisplayEntry{static_cast<uint32_t>(handle), info->device});
  }
  return out;
}

// Compares ids alone, so a changed device name does not make a display new. The result points into
// `now` and is valid only while that vector lives unchanged. With several newcomers the first in
// enumeration order wins; null means none has appeared yet.
const DisplayEntry* find_new_display(const std::vector<DisplayEntry>& before,
                                     const std::vector<DisplayEntry>& now) {
  for (const DisplayEntry& d : now) {
    bool known = std::any_of(before.begin(), before.end(),
                             [&](const DisplayEntry& b) { return b.display_id == d.display_id; });
    if (!known) return &d;
  }
  return nullptr;
}

bool set_display_mode(const DisplayEntry& display, const VirtualDisplayParams& params) {
  platform::Displays& displays = platform::displays().get();
  auto mode = displays.enum_display_settings_a(display.device_name, platform::kEnumCurrentSettings);
  // False here means that the current mode could not be read; the return below gives false when
  // Windows does not accept the change.
  if (!mode) return false;
  mode->width = params.width;
  mode->height = params.height;
  mode->frequency = params.refresh_rate;
  // The flags are added to those already read, so the other settings go back as they were
  // reported.
  mode->fields |= platform::kDmPelsWidth | platform::kDmPelsHeight | platform::kDmDisplayFrequency;
  return displays.change_display_settings_ex_a(
             display.device_name, &*mode, platform::kCdsUpdateRegistry | platform::kCdsGlobal) ==
         platform::kDispChangeSuccessful;
}

}  // namespace vdisplay
