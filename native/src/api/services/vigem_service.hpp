#pragma once
// The virtual Xbox 360 gamepad's report.

#include <cstdint>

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

inline VigemXboxGamepadState vigem_xbox_gamepad_state_default() { return {}; }

}  // namespace skyloom::api
