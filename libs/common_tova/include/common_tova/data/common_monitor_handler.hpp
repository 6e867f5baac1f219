#pragma once
// The monitors that Windows reports, as rendering windows, and the display-position setter. Every
// call reads the displays facility afresh; nothing is kept between calls. The calls run on the
// bridge's worker pool; the position setter reports its progress as lines on standard output.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"
#include "platform/displays.hpp"

namespace tova {

// A monitor as the display enumerator reads it.
struct MonitorRecord {
  uint32_t id = 0;   // the monitor handle's low 32 bits
  std::string name;  // the display device name, e.g. "\\.\DISPLAY1"
  bool is_primary = false;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float rotation = 0.0f;  // degrees
  float frequency = 0.0f;
  float scale_factor = 1.0f;
  std::string friendly_name;
};

// A desktop position (x, y) in pixels.
using DisplayPosition = std::pair<int32_t, int32_t>;

// The argument of the handle lookup. Only the position is read; the other fields are carried for
// the UI.
struct WindowHandle {
  std::optional<std::string> extra_text;
  uint32_t extra_value_a = 0;
  uint32_t extra_value_b = 0;
  DisplayPosition position;
  std::optional<uint32_t> extra_option;
  double extra_float = 0.0;
};

constexpr auto json_record(json::Tag<WindowHandle>) {
  return json::record("struct WindowHandle", json::field("extra_text", &WindowHandle::extra_text),
                      json::field("extra_value_a", &WindowHandle::extra_value_a),
                      json::field("extra_value_b", &WindowHandle::extra_value_b),
                      json::field("position", &WindowHandle::position),
                      json::field("extra_option", &WindowHandle::extra_option),
                      json::field("extra_float", &WindowHandle::extra_float));
}

// The request of set_display_positions: a position per display, in the order the UI sent them.
// Setting a key that is already there (same id and name) replaces its position and keeps its
// place, so the request is applied and printed in a fixed order, and of two keys that name the
// same display the one sent later wins.
class OrderedDisplayPositions {
 public:
  using Entry = std::pair<DisplayFinder, DisplayPosition>;

  OrderedDisplayPositions() = default;
  OrderedDisplayPositions(std::initializer_list<Entry> entries);

  void insert_or_assign(DisplayFinder key, DisplayPosition position);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// The map's diagnostic text: {DisplayFinder { id: 1, name: "\\\\.\\DISPLAY1" }: (0, 0), ...}.
// Control characters in names are escaped, so the text stays on one line.
std::string debug_text(const OrderedDisplayPositions& positions);

// The record of one monitor handle; none when its monitor info or current settings cannot be read.
std::optional<MonitorRecord> monitor_record(platform::MonitorHandle monitor);
// Every monitor in enumeration order, leaving out those whose record cannot be built; none when
// the monitors cannot be enumerated.
std::optional<std::vector<MonitorRecord>> monitor_records();

RenderingWindow rendering_window_from_monitor(const MonitorRecord& monitor);

std::vector<RenderingWindow> common_monitor_handler_get_rendering_windows();
std::optional<RenderingWindow> common_monitor_handler_get_rendering_window_from_index(
    int32_t index);
std::optional<RenderingWindow> common_monitor_handler_get_rendering_window_from_handle(
    const WindowHandle& handle);
std::optional<RenderingWindow> common_monitor_handler_get_rendering_window_from_position(
    DisplayPosition position);

// Writes each requested position to the registry for the attached display of that name, then,
// when all succeeded, applies them together. True when every change and the apply succeeded.
bool set_display_positions(const OrderedDisplayPositions& positions);

}  // namespace tova
