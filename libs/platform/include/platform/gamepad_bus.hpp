#pragma once
// The client of the virtual gamepad bus, in two layers. The device layer (GamepadBusDevices)
// finds the bus's device interfaces, opens one and issues requests on it; on Windows that is the
// real bus driver, elsewhere there is no bus unless SKYLOOM_SIM_GAMEPAD_BUS names the socket of
// a simulated one. The protocol on top is portable: the version check, plugging in a wired Xbox
// 360 controller in the first serial the bus accepts, waiting until Windows has brought it up,
// report submission and unplugging, each failure as a BusError. Every request has a deadline,
// so that a bus that stops answering holds none of its callers for longer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/facility.hpp"
#include "platform/gamepad_bus_requests.hpp"

namespace platform {

// An unnamed auto-reset event that a target's requests complete on. Owned by the target.
class BusEvent {
 public:
  virtual ~BusEvent() = default;
};

// How long one bus request may take before it is cancelled.
inline constexpr std::chrono::milliseconds kBusRequestDeadline{2000};
// What a request answers when it passed its deadline (ERROR_TIMEOUT).
inline constexpr uint32_t kErrorRequestTimedOut = 1460;

// One opened bus device. Requests on it are issued one at a time by its owner.
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  // Issues the request with `bytes` as its input and output buffer and waits for its
  // completion, which is signalled on `event`, or on the device itself when there is none.
  // Answers 0 or the Windows error code the request failed with; a request still pending at
  // kBusRequestDeadline is cancelled and answers kErrorRequestTimedOut.
  virtual uint32_t ioctl(uint32_t code, std::span<uint8_t> bytes, BusEvent* event) = 0;
};

// The device layer.
class GamepadBusDevices {
 public:
  virtual ~GamepadBusDevices() = default;
  // The paths of the present bus device interfaces, in the system's order; a failed lookup
  // answers its Windows error code.
  [[nodiscard]] virtual tl::expected<std::vector<std::string>, uint32_t> bus_paths() = 0;
  // Opens one for overlapped requests, or answers the Windows error code. Each target opens a
  // device of its own; closing it removes what was plugged in through it.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<BusDevice>, uint32_t> open(
      const std::string& path) = 0;
  // A new event, not signalled; null when the system makes none.
  virtual std::unique_ptr<BusEvent> create_event() = 0;
};

// The system's device layer, or an installed fake.
FacilitySlot<GamepadBusDevices>& gamepad_bus_devices();

// A failure of the bus client.
struct BusError {
  enum class Kind {
    Win,              // a Windows call of the client failed with `code`
    BusNotFound,      // no bus device is present
    BusAccessFailed,  // opening the bus device failed with `code`, or a request timed out
    VersionMismatch,  // the bus refused the interface version
    NoFreeSlot,       // the bus accepted the target in no serial
    AlreadyConnected,
    NotPluggedIn,
    TargetNotReady,  // a report found no Windows device for the target
  };
  Kind kind;
  uint32_t code = 0;

  // "win error: 5", "bus not found", "bus access failed: 5", "bus version mismatch",
  // "no free slot", "already connected", "not plugged in", "target not ready".
  std::string text() const;
  bool operator==(const BusError&) const = default;
};

// Serials tried when plugging in, from 1, while the bus answers that the serial is taken; the
// bound ends the search on a bus that refuses all.
inline constexpr uint32_t kMaxTargetSerial = 65535;

// An opened bus device whose interface version was accepted.
class BusConnection {
 public:
  explicit BusConnection(std::unique_ptr<BusDevice> device) : device_(std::move(device)) {}
  BusDevice& device() const { return *device_; }

 private:
  std::unique_ptr<BusDevice> device_;
};

// Opens the first present bus that accepts the version check.
[[nodiscard]] tl::expected<BusConnection, BusError> connect_bus(GamepadBusDevices& devices);

// A wired Xbox 360 controller on the bus. Owns its bus connection and its event; its serial is
// 0 while it is not plugged in. Destroying it unplugs it (a failure of that is ignored) and
// closes the connection and the event. The owner issues one request at a time.
class Xbox360Target {
 public:
  // `event` may be null: the requests then complete on the device.
  Xbox360Target(BusConnection bus, std::unique_ptr<BusEvent> event, uint16_t vendor_id,
                uint16_t product_id);
  Xbox360Target(const Xbox360Target&) = delete;
  Xbox360Target& operator=(const Xbox360Target&) = delete;
  ~Xbox360Target();

  uint32_t serial() const { return serial_; }

  [[nodiscard]] tl::expected<void, BusError> plug_in();
  [[nodiscard]] tl::expected<void, BusError> wait_ready();
  [[nodiscard]] tl::expected<void, BusError> submit_report(const gamepad_bus::XusbReport& report);
  [[nodiscard]] tl::expected<void, BusError> unplug();

 private:
  uint32_t request(uint32_t code, std::vector<uint8_t> bytes);

  BusConnection bus_;
  std::unique_ptr<BusEvent> event_;
  uint16_t vendor_id_;
  uint16_t product_id_;
  uint32_t serial_ = 0;
};

}  // namespace platform
