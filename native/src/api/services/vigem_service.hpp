#pragma once
// The virtual Xbox 360 gamepad's report.

#include <cstdint>
#include "json/codec.hpp"

namespace skyloom::api {

// One gamepad report, laid out as the bus expects it (12 bytes, little-endian).
struct VigemXboxGamepadState {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t thumb_lx = 0;
  int16_t thumb_ly = 0;
  int16_t thumb_rx = 0;
  int16_t thumb_ry = 0;

  bool operator==(const VigemXboxGamepadState&) const = default;
};

constexpr auto json_record(json::Tag<VigemXboxGamepadState>) {
  return json::record("struct VigemXboxGamepadState",
                      json::field("buttons", &VigemXboxGamepadState::buttons),
                      json::field("left_trigger", &VigemXboxGamepadState::left_trigger),
                      json::field("right_trigger", &VigemXboxGamepadState::right_trigger),
                      json::field("thumb_lx", &VigemXboxGamepadState::thumb_lx),
                      json::field("thumb_ly", &VigemXboxGamepadState::thumb_ly),
                      json::field("thumb_rx", &VigemXboxGamepadState::thumb_rx),
                      json::field("thumb_ry", &VigemXboxGamepadState::thumb_ry));
}

inline VigemXboxGamepadState vigem_xbox_gamepad_state_default() { return {}; }

}  // namespace skyloom::api
