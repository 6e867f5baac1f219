#pragma once
// A rendering surface (a Windows display or a picked capture target) with its geometry, kind
// and capture settings; the key by which a display's requested position is looked up.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common_tova/data/fps.hpp"
#include "json/codec.hpp"

namespace tova {

// The value is the bridge tag.
enum class Resolution : int32_t {
  R480p = 0,
  R720p = 1,
  R1080p = 2,
  R1440p = 3,
  R2160p = 4,
  R4320p = 5,
  Captured = 6,  // the size of the captured surface itself
};

inline constexpr Resolution resolution_default() { return Resolution::R1080p; }
// "480p" ... "4320p", "Captured".
std::string_view resolution_to_string_value(Resolution resolution);
// The variant whose text form equals the text exactly; none otherwise.
std::optional<Resolution> resolution_from_string(std::string_view text);

inline constexpr std::array<std::string_view, 7> kResolutionNames = {
    "R480p", "R720p", "R1080p", "R1440p", "R2160p", "R4320p", "Captured"};
constexpr const auto& json_unit_enum(json::Tag<Resolution>) { return kResolutionNames; }

struct RenderingWindowProperties {
  bool enabled = true;
  Resolution capture_resolution = Resolution::R1080p;
  Fps capture_fps = Fps::F60;

  bool operator==(const RenderingWindowProperties&) const = default;
};

constexpr auto json_record(json::Tag<RenderingWindowProperties>) {
  using P = RenderingWindowProperties;
  return json::record("struct RenderingWindowProperties", json::field("enabled", &P::enabled),
                      json::field("capture_resolution", &P::capture_resolution),
                      json::field("capture_fps", &P::capture_fps));
}

// The data of the two kinds of surface (namespace scope, so that the variant below can be
// default-constructed).
struct RenderingWindowDisplay {
  float rotation = 0.0f;  // degrees: 0, 90, 180 or 270 for monitors
  float refresh_rate = 60.0f;
  bool is_primary = false;

  bool operator==(const RenderingWindowDisplay&) const = default;
};

struct RenderingWindowPickedTarget {
  bool is_window = false;  // a window rather than a display

  bool operator==(const RenderingWindowPickedTarget&) const = default;
};

constexpr auto json_record(json::Tag<RenderingWindowDisplay>) {
  using D = RenderingWindowDisplay;
  return json::record(
      "struct variant RenderingWindowType::Display", json::field("rotation", &D::rotation),
      json::field("refresh_rate", &D::refresh_rate), json::field("is_primary", &D::is_primary));
}

constexpr auto json_record(json::Tag<RenderingWindowPickedTarget>) {
  return json::record("struct variant RenderingWindowType::PickedTarget",
                      json::field("is_window", &RenderingWindowPickedTarget::is_window));
}

// What a surface is: a monitor, or a target picked in the system capture picker. Externally
// tagged in JSON: {"Display":{...}} or {"PickedTarget":{...}}.
struct RenderingWindowType {
  using Display = RenderingWindowDisplay;
  using PickedTarget = RenderingWindowPickedTarget;

  std::variant<Display, PickedTarget> value;  // index = bridge tag

  bool operator==(const RenderingWindowType&) const = default;
};

void to_json(json::Writer& w, const RenderingWindowType& type);
void from_json(json::Reader& r, RenderingWindowType& type);

struct RenderingWindow {
  uint32_t id = 0;   // display id: for a monitor the low 32 bits of its monitor handle
  std::string name;  // for a monitor its display device name
  std::string friendly_name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale_factor = 0.0;  // 1.0 = 96 DPI
  RenderingWindowType window_type;
  RenderingWindowProperties properties;

  bool operator==(const RenderingWindow&) const = default;
};

constexpr auto json_record(json::Tag<RenderingWindow>) {
  using W = RenderingWindow;
  return json::record(
      "struct RenderingWindow", json::field("id", &W::id), json::field("name", &W::name),
      json::field("friendly_name", &W::friendly_name), json::field("x", &W::x),
      json::field("y", &W::y), json::field("width", &W::width), json::field("height", &W::height),
      json::field("scale_factor", &W::scale_factor), json::field("window_type", &W::window_type),
      json::field("properties", &W::properties));
}

inline RenderingWindowProperties rendering_window_properties_default() { return {}; }
inline RenderingWindowType rendering_window_type_default() { return {}; }
inline RenderingWindow rendering_window_default() { return {}; }

// Names a display by the two values of a RenderingWindow; the key of requested positions.
// Equal when both id and name are equal, byte for byte.
struct DisplayFinder {
  uint32_t id = 0;
  std::string name;

  bool operator==(const DisplayFinder&) const = default;
  auto operator<=>(const DisplayFinder&) const = default;
};

constexpr auto json_record(json::Tag<DisplayFinder>) {
  return json::record("struct DisplayFinder", json::field("id", &DisplayFinder::id),
                      json::field("name", &DisplayFinder::name));
}

// `DisplayFinder { id: 1, name: "\\\\.\\DISPLAY1" }`: only a double quote or a backslash in the
// name is preceded by a backslash.
std::string debug_text(const DisplayFinder& finder);

// True when the monitor at the point is the window's display (by id only); false when no monitor
// is there or the query fails.
bool rendering_window_is_matches(const RenderingWindow& window,
                                 std::pair<int32_t, int32_t> position);
DisplayFinder rendering_window_to_display_finder(const RenderingWindow& window);

// The compact JSON form.
std::string rendering_window_encode_to_json(const RenderingWindow& window);
// None when the text is not a valid JSON form of a RenderingWindow.
std::optional<RenderingWindow> rendering_window_decode_from_json(std::string_view json);

}  // namespace tova
