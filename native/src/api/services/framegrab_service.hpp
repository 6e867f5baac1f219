#pragma once
// Screen capture as the UI sees it: the target the user picked in the system's capture picker.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include "json/codec.hpp"

namespace skyloom::api {

// A display or a window picked for capture.
struct PickedCaptureTarget {
  uint32_t id = 0;  // the target's handle, low 32 bits
  std::string title;
  std::optional<std::pair<int32_t, int32_t>> size;    // width, height
  std::optional<std::pair<int32_t, int32_t>> origin;  // x, y
  bool is_window = false;                             // false for a display

  bool operator==(const PickedCaptureTarget&) const = default;
};

constexpr auto json_record(json::Tag<PickedCaptureTarget>) {
  return json::record("struct PickedCaptureTarget", json::field("id", &PickedCaptureTarget::id),
                      json::field("title", &PickedCaptureTarget::title),
                      json::field("size", &PickedCaptureTarget::size),
                      json::field("origin", &PickedCaptureTarget::origin),
                      json::field("is_window", &PickedCaptureTarget::is_window));
}

}  // namespace skyloom::api
