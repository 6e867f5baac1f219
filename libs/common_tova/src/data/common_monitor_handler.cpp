/*
 * Reads the attached monitors into records, turns records into rendering windows, and moves
 * displays to requested positions. Lookups by list, index or point all pass through build_record,
 * which combines the monitor info, the current display mode, the scale and a readable name, and
 * gives nothing when the info or the mode is unavailable. The lookups keep no state between calls,
 * so each asks the platform afresh. Repositioning works in two phases: new positions are first
 * stored per display, then one final call applies them together.
 */
#include "common_tova/data/common_monitor_handler.hpp"

#include <fmt/format.h>

#include <limits>

#include "platform/console.hpp"
#include "platform/debug_text.hpp"

namespace tova {
namespace {

using platform::Displays;
using platform::MonitorHandle;

// The display-configuration topology may change between asking for the buffer sizes and the
// query; the query is then asked again with fresh sizes.
constexpr int kDisplayConfigAttempts = 5;
// With NoReset a change is stored in the registry but does not take effect yet. This lets
// set_display_positions stage several displays and switch the desktop once, at its last call.
constexpr uint32_t kPositionFlags =
    platform::kCdsUpdateRegistry | platform::kCdsGlobal | platform::kCdsNoReset;

Displays& displays() { return platform::displays().get(); }

// An orientation other than the three turned ones, including an unknown value, counts as
// unrotated.
float rotation_degrees(uint32_t orientation) {
  switch (orientation) {
    case platform::kDmdo90: return 90.0f;
    case platform::kDmdo180: return 180.0f;
    case platform::kDmdo270: return 270.0f;
    default: return 0.0f;
  }
}

// A DPI-aware process takes the monitor's effective DPI over 96, so 144 gives 1.5. An unaware
// process (awareness 0) is shown a virtual DPI, so there, or when the DPI query fails, the factor
// is physical width over logical width: 3840 / 2560 also gives 1.5.
float scale_factor(Displays& d, MonitorHandle monitor, const std::string& device) {
  auto awareness = d.process_dpi_awareness();
  if (awareness && *awareness != 0) {
    if (auto dpi = d.dpi_for_monitor(monitor, platform::kMdtEffectiveDpi))
      return static_cast<float>(dpi->x) / 96.0f;
  }
  auto caps = d.device_caps(device);
  // Without a device context or with a zero divisor the display counts as unscaled: a NaN or
  // infinite factor would reach the UI and the saved setups.
  if (!caps || caps->horz_res <= 0) return 1.0f;
  return static_cast<float>(caps->desktop_horz_res) / static_cast<float>(caps->horz_res);
}

// Repeats the query only when the buffers proved too small; another error ends it at once. Five
// such misses in a row also give no result.
std::optional<std::vector<platform::DisplayPath>> active_paths(Displays& d) {
  for (int attempt = 0; attempt < kDisplayConfigAttempts; ++attempt) {
    auto sizes = d.display_config_buffer_sizes(platform::kQdcOnlyActivePaths);
    if (sizes.error != platform::kErrorSuccess) return std::nullopt;
    auto query = d.query_display_config(platform::kQdcOnlyActivePaths, sizes);
    if (query.error == platform::kErrorSuccess) return std::move(query.paths);
    if (query.error != platform::kErrorInsufficientBuffer) return std::nullopt;
  }
  return std::nullopt;
}

// Looks for the active path whose source carries this device name and returns the name of its
// target. Failing to get the paths at all goes straight to "Unknown Display" with the id, without
// asking for the monitor device.
std::string friendly_name(Displays& d, uint32_t id, const std::string& device) {
  auto paths = active_paths(d);
  if (!paths) return fmt::format("Unknown Display {}", id);
  for (const platform::DisplayPath& path : *paths) {
    auto source = d.display_config_source_name(path.source_adapter, path.source_id);
    if (!source || *source != device) continue;
    auto target = d.display_config_target_name(path.source_adapter, path.target_id);
    // A source can drive several targets, so an unreadable target name moves on to the next path.
    // A target that is readable but unnamed ends the search, and the monitor device below supplies
    // the name.
    if (!target) continue;
    if (!target->empty()) return *target;
    break;
  }
  // Given an adapter's device name, this call enumerates the monitors on it; index 0 is the first
  // one.
  auto monitor_device = d.enum_display_devices(device, 0, 0);
  if (!monitor_device) return fmt::format("Unknown Display {}", id);
  return monitor_device->string;
}

std::optional<MonitorRecord> build_record(Displays& d, MonitorHandle monitor) {
  auto info = d.get_monitor_info(monitor);
  if (!info) return std::nullopt;
  // Position, size, orientation and frequency come from the current mode; the monitor info
  // supplies the device name and the primary flag.
  auto mode = d.enum_display_settings(info->device, platform::kEnumCurrentSettings);
  if (!mode) return std::nullopt;
  MonitorRecord r;
  // The id keeps the low 32 bits of the handle. rendering_window_is_matches shortens handles the
  // same way, so both must change together.
  r.id = static_cast<uint32_t>(monitor);
  r.name = info->device;
  r.is_primary = info->flags == platform::kMonitorInfoFlagPrimary;
  r.x = mode->x;
  r.y = mode->y;
  r.width = mode->width;
  r.height = mode->height;
  r.rotation = rotation_degrees(mode->orientation);
  r.frequency = static_cast<float>(mode->frequency);
  r.scale_factor = scale_factor(d, monitor, info->device);
  r.friendly_name = friendly_name(d, r.id, info->device);
  return r;
}

std::optional<RenderingWindow> window_at(DisplayPosition p) {
  Displays& d = displays();
  MonitorHandle monitor = d.monitor_from_point(p.first, p.second, platform::kMonitorDefaultToNull);
  // Both zero and the largest handle value count as no monitor at that point.
  if (monitor == 0 || monitor == std::numeric_limits<MonitorHandle>::max()) return std::nullopt;
  auto record = build_record(d, monitor);
  if (!record) return std::nullopt;
  return rendering_window_from_monitor(*record);
}

// A name as the diagnostic form quotes it: quote and backslash escaped, and control characters
// too, so that a name from the UI cannot break the printed line.
void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  platform::append_debug_escaped(out, text);
  out.push_back('"');
}

std::string disp_change_text(int32_t code) { return fmt::format("DISP_CHANGE({})", code); }

}  // namespace

// Goes through insert_or_assign, so a key repeated in the list keeps its first place and takes its
// last position.
OrderedDisplayPositions::OrderedDisplayPositions(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) insert_or_assign(e.first, e.second);
}

// Keys are equal only when both id and name match. The linear search preserves insertion order:
// after A, B and then A again with (5, 5), the order is still A, B and A holds (5, 5).
void OrderedDisplayPositions::insert_or_assign(DisplayFinder key, DisplayPosition position) {
  for (Entry& e : entries_) {
    if (e.first.id == key.id && e.first.name == key.name) {
      e.second = position;
      return;
    }
  }
  entries_.emplace_back(std::move(key), position);
}

std::string debug_text(const OrderedDisplayPositions& positions) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, pos] : positions) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("DisplayFinder {{ id: {}, name: ", key.id);
    append_debug_quoted(out, key.name);
    out += fmt::format(" }}: ({}, {})", pos.first, pos.second);
  }
  out += "}";
  return out;
}

std::optional<MonitorRecord> monitor_record(MonitorHandle monitor) {
  return build_record(displays(), monitor);
}

// An enumeration failure gives nullopt, while a single monitor without a record is just left out.
// The result can therefore be shorter than the handle list, and an index into it counts records,
// not handles.
std::optional<std::vector<MonitorRecord>> monitor_records() {
  Displays& d = displays();
  auto monitors = d.enum_display_monitors();
  if (!monitors) return std::nullopt;
  std::vector<MonitorRecord> records;
  for (MonitorHandle monitor : *monitors)
    if (auto r = build_record(d, monitor)) records.push_back(std::move(*r));
  return records;
}

RenderingWindow rendering_window_from_monitor(const MonitorRecord& m) {
  RenderingWindow w;
  w.id = m.id;
  w.name = m.name;
  w.friendly_name = m.friendly_name;
  w.x = m.x;
  w.y = m.y;
  w.width = m.width;
  w.height = m.height;
  w.scale_factor = static_cast<double>(m.scale_factor);
  w.window_type.value = RenderingWindowDisplay{m.rotation, m.frequency, m.is_primary};
  w.properties = rendering_window_properties_default();
  return w;
}

// A failed enumeration and a desktop without monitors both come back as an empty list.
std::vector<RenderingWindow> common_monitor_handler_get_rendering_windows() {
  std::vector<RenderingWindow> windows;
  if (auto records = monitor_records())
    for (const MonitorRecord& r : *records) windows.push_back(rendering_window_from_monitor(r));
  return windows;
}

std::optional<RenderingWindow> common_monitor_handler_get_rendering_window_from_index(
    int32_t index) {
  auto records = monitor_records();
  if (!records) return std::nullopt;
  auto at = static_cast<uint32_t>(index);  // a negative index is out of range
  if (at >= records->size()) return std::nullopt;
  return rendering_window_from_monitor((*records)[at]);
}

// Of the handle only its position is used; the window is the monitor at that point.
std::optional<RenderingWindow> common_monitor_handler_get_rendering_window_from_handle(
    const WindowHandle& handle) {
  return window_at(handle.position);
}

std::optional<RenderingWindow> common_monitor_handler_get_rendering_window_from_position(
    DisplayPosition position) {
  return window_at(position);
}

// Returns true when no staged change failed and the final apply succeeded. A requested name that
// matches no attached device changes nothing and does not count as a failure.
bool set_display_positions(const OrderedDisplayPositions& positions) {
  Displays& d = displays();
  std::vector<platform::DisplayDevice> attached;
  // Without a device name the call enumerates adapters; the first index without a device ends the
  // loop. Adapters that are not part of the desktop are skipped, though their index still counts.
  for (uint32_t index = 0;; ++index) {
    auto device = d.enum_display_devices(std::nullopt, index, 0);
    if (!device) break;
    if (!(device->state_flags & platform::kDisplayDeviceAttachedToDesktop)) continue;
    platform::print_line(fmt::format("{}: {} - {}", index, device->name, device->string));
    attached.push_back(std::move(*device));
  }
  platform::print_line(fmt::format("Found {} active display devices", attached.size()));
  platform::print_line(fmt::format("Requested display positions: {}", debug_text(positions)));

  bool ok = true;
  for (const platform::DisplayDevice& device : attached) {
    platform::print_line(fmt::format("Device Name: '{}'", device.name));
    if (device.name.empty()) continue;
    for (const auto& [key, pos] : positions) {
      // Matching is by name alone, the id plays no part. Two keys with the same name and different
      // ids are both staged, in insertion order, so the later position is the one that remains.
      if (key.name != device.name) continue;
      // The change starts from the current mode so that size, frequency and orientation stay as
      // they are.
      auto mode = d.enum_display_settings(device.name, platform::kEnumCurrentSettings);
      if (!mode) {
        platform::print_line(
            fmt::format("Failed to get current settings for display {}", device.name));
        ok = false;
        continue;
      }
      mode->x = pos.first;
      mode->y = pos.second;
      // The platform reads the position from the mode only when this bit is set in its field mask.
      mode->fields |= platform::kDmPosition;
      int32_t result = d.change_display_settings_ex(device.name, &*mode, kPositionFlags);
      // Failure codes are negative. Zero is success and a positive code, such as the one for a
      // needed restart, passes as success too.
      if (result < 0) {
        platform::print_line(fmt::format("Failed to set position for display {}: {}", device.name,
                                         disp_change_text(result)));
        ok = false;
      } else {
        platform::print_line(fmt::format("Successfully set position for display {} to ({}, {})",
                                         device.name, pos.first, pos.second));
      }
    }
  }
  // One failed display withholds the final apply, although the loop has by then tried the
  // remaining displays as well.
  if (!ok) return false;

  // No device and no mode tells the platform to apply what the registry now holds, which puts the
  // staged positions into effect together.
  int32_t result = d.change_display_settings_ex(std::nullopt, nullptr, platform::kCdsReset);
  if (result < 0) {
    platform::print_line(
        fmt::format("Failed to apply display changes: {}", disp_change_text(result)));
    return false;
  }
  platform::print_line("Successfully applied all display position changes");
  return true;
}

}  // namespace tova
