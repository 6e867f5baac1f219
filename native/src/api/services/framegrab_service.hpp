#pragma once
// Screen capture as the UI sees it: whether capture is available, and the target the user picks
// in the system's capture picker.

#include <cstdint>
#include <map>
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

// The capture service object the UI holds. The bridge serialises the calls on one object: a read
// lock for the questions, a write lock for a pick (for the whole of the user's choice) and for
// dispose_target. Runs on pool threads; a pick waits for the picker's own thread.
class FramegrabService {
 public:
  static FramegrabService create() { return {}; }

  // Panics with the support check's text when the system cannot be asked.
  bool is_supported() const;
  bool has_permission() const { return true; }
  bool request_permission() const { return true; }
  // The picked target; none when the user picked nothing, nothing matched or the pick failed
  // (a failure is logged).
  std::optional<PickedCaptureTarget> show_target_picker();
  // Forgets the target's record; an unknown id changes nothing.
  void dispose_target(uint32_t id) { targets_.erase(id); }

 private:
  // Nothing in this system adds a record yet.
  struct TargetRecord {
    std::string text;
  };
  std::map<uint32_t, TargetRecord> targets_;
};

}  // namespace skyloom::api
