#pragma once
// The pieces of the command handlers that need no driver and no worker: the modes of a new
// monitor, its id and its local add, the ids the worker reports, the Windows displays before and
// after an add, and the mode change of the new one.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "virtual_display/params.hpp"
#include "virtual_display/protocol.hpp"
#include "virtual_display/storage.hpp"

namespace vdisplay {

// The 27 modes every new monitor offers, in the driver's order.
const std::vector<DriverMode>& supported_modes();

// The supported modes, and the requested size at the requested rate when that size is not
// among them. A size in the table keeps its own rates.
std::vector<DriverMode> build_mode_list(uint32_t width, uint32_t height, uint32_t refresh_rate);

// The smallest id from 2 upwards that no monitor in the list uses.
uint32_t choose_monitor_id(const std::vector<DriverMonitor>& monitors);

// The local add of a new monitor, with its checks in order: a monitor with the same id, then for
// each mode a later mode of the same size, then a refresh rate twice in that mode's list. On
// success the monitor is appended; on failure the check's text is returned.
[[nodiscard]] tl::expected<void, std::string> add_local_monitor(
    std::vector<DriverMonitor>& monitors, DriverMonitor monitor);

// The display ids of the monitors that have an entry in the map, in the list's order.
std::vector<uint32_t> display_ids_for_monitors(const std::vector<DriverMonitor>& monitors,
                                               const VirtualDisplayStorage& storage);

// A Windows display as the identification step sees it.
struct DisplayEntry {
  uint32_t display_id = 0;  // the monitor handle's low 32 bits
  std::string device_name;  // "\\.\DISPLAYn"
};

// The Windows displays as the monitor lookup lists them, in enumeration order; fails when the
// monitors cannot be enumerated.
[[nodiscard]] tl::expected<std::vector<DisplayEntry>, std::string> list_displays();

// The first display of `now` whose id is not among the ids of `before`.
const DisplayEntry* find_new_display(const std::vector<DisplayEntry>& before,
                                     const std::vector<DisplayEntry>& now);

// Reads the display's current settings through the A functions and asks Windows for the
// requested size and rate, for all users and in the registry. True when Windows accepted it.
bool set_display_mode(const DisplayEntry& display, const VirtualDisplayParams& params);

}  // namespace vdisplay
