#pragma once
// The virtual Xbox 360 gamepad: the service the UI holds to present one controller to Windows
// through the virtual gamepad bus and feed it reports, and the report itself.

#include <cstdint>
#include <memory>

#include <tl/expected.hpp>

#include "api/services/poison_mutex.hpp"
#include "json/codec.hpp"
#include "platform/error.hpp"
#include "platform/gamepad_bus.hpp"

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

// USB ids of a wired Xbox 360 controller.
inline constexpr uint16_t kXbox360VendorId = 0x045E;
inline constexpr uint16_t kXbox360ProductId = 0x028E;

// One virtual controller per service object. Owned by the bridge's registry; every call runs on
// a pool thread under the object's read lock, and the service's own mutex serialises them, held
// across the bus requests (a connect holds it until the controller is ready; each request ends
// by its deadline). Destroying the service hands its controller to a pool thread, which unplugs
// it and closes the bus connection: the last release may come on the UI's thread, which must not
// wait for the bus.
class VigemService {
 public:
  VigemService() = default;
  ~VigemService();

  static std::unique_ptr<VigemService> create() { return std::make_unique<VigemService>(); }

  [[nodiscard]] tl::expected<void, platform::Error> connect_xbox360() const;
  [[nodiscard]] tl::expected<void, platform::Error> disconnect() const;
  // False also when the mutex is poisoned.
  bool is_connected() const;
  [[nodiscard]] tl::expected<void, platform::Error> update_gamepad(
      VigemXboxGamepadState state) const;

 private:
  // The connected target, none while not connected.
  mutable PoisonMutex<std::unique_ptr<platform::Xbox360Target>> target_;
};

}  // namespace skyloom::api
