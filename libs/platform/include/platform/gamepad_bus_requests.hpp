#pragma once
// The virtual gamepad bus's requests as its published interface describes them: the device
// interface class, the request codes and the byte layout of each request. Only what the client
// sends is here. Every request is buffered and needs write access; every field is little-endian
// and each request opens with its own size in bytes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::gamepad_bus {

// The device interface class of the bus, {96E42B22-F5E9-42F8-B043-ED0F932F014F}.
struct InterfaceClassId {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  std::array<uint8_t, 8> data4;
};
inline constexpr InterfaceClassId kBusInterfaceClass = {
    0x96E42B22,
    0xF5E9,
    0x42F8,
    {0xB0, 0x43, 0xED, 0x0F, 0x93, 0x2F, 0x01, 0x4F}};

// A request code as the system composes it from device type, function, transfer method and
// access.
constexpr uint32_t control_code(uint32_t device_type, uint32_t function, uint32_t method,
                                uint32_t access) {
  return (device_type << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr uint32_t kDeviceTypeBusExtender = 0x2A;  // FILE_DEVICE_BUS_EXTENDER
inline constexpr uint32_t kMethodBuffered = 0;            // METHOD_BUFFERED
inline constexpr uint32_t kWriteAccess = 2;               // FILE_WRITE_DATA

constexpr uint32_t bus_request(uint32_t function) {
  return control_code(kDeviceTypeBusExtender, function, kMethodBuffered, kWriteAccess);
}

inline constexpr uint32_t kPlugInTarget = bus_request(0x801);
inline constexpr uint32_t kUnplugTarget = bus_request(0x802);
inline constexpr uint32_t kCheckVersion = bus_request(0x803);
inline constexpr uint32_t kWaitDeviceReady = bus_request(0x804);
inline constexpr uint32_t kXusbSubmitReport = bus_request(0xA02);
static_assert(kPlugInTarget == 0x002AA004 && kUnplugTarget == 0x002AA008 &&
              kCheckVersion == 0x002AA00C && kWaitDeviceReady == 0x002AA010 &&
              kXusbSubmitReport == 0x002AA808);

// The interface version this client speaks; the bus refuses the check for any other.
inline constexpr uint32_t kInterfaceVersion = 1;
// The target type of a wired Xbox 360 controller.
inline constexpr uint32_t kTargetXbox360Wired = 0;

// Error the bus refuses a plug-in with when another target holds the serial
// (ERROR_INVALID_PARAMETER, which it also answers a malformed request with; ours are not).
inline constexpr uint32_t kErrorSerialInUse = 87;
// The system's own answer for a name that is taken (ERROR_ALREADY_EXISTS), which a bus that
// reports the collision as such gives for a taken serial.
inline constexpr uint32_t kErrorAlreadyExists = 183;

// Whether a plug-in refusal means only that the serial is taken, so the next one may be free.
constexpr bool serial_taken(uint32_t error) {
  return error == kErrorSerialInUse || error == kErrorAlreadyExists;
}

// Error the bus answers a report with while Windows has no device for the target
// (ERROR_DEV_NOT_EXIST).
inline constexpr uint32_t kErrorDeviceNotExist = 55;

// The controller report: the XInput gamepad layout, 12 bytes.
struct XusbReport {
  uint16_t buttons = 0;
  uint8_t left_trigger = 0;
  uint8_t right_trigger = 0;
  int16_t thumb_lx = 0;
  int16_t thumb_ly = 0;
  int16_t thumb_rx = 0;
  int16_t thumb_ry = 0;
};
inline constexpr size_t kXusbReportSize = 12;

// The requests' bytes.
// {u32 size = 16, u32 serial, u32 target type, u16 vendor id, u16 product id}
std::vector<uint8_t> plug_in_request(uint32_t serial, uint32_t target_type, uint16_t vendor_id,
                                     uint16_t product_id);
// {u32 size = 8, u32 serial}
std::vector<uint8_t> unplug_request(uint32_t serial);
// {u32 size = 8, u32 version}
std::vector<uint8_t> check_version_request(uint32_t version);
// {u32 size = 8, u32 serial}
std::vector<uint8_t> wait_ready_request(uint32_t serial);
// {u32 size = 20, u32 serial, the 12 report bytes}
std::vector<uint8_t> submit_report_request(uint32_t serial, const XusbReport& report);

// Reading the fields back, for the simulated bus: the u32 or u16 at a byte offset; 0 when the
// bytes end before it.
uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset);
uint16_t read_u16(std::span<const uint8_t> bytes, size_t offset);

}  // namespace platform::gamepad_bus
