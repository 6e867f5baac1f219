#include "platform/gamepad_bus.hpp"

#include <string>
#include <utility>

namespace platform {

namespace gamepad_bus {
namespace {

// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A request of a size field and one u32.
std::vector<uint8_t> sized_u32(uint32_t value) {
  // The size counts its own four bytes too, hence 8 for two u32 fields.
  std::vector<uint8_t> out;
  put_u32(out, 8);
  put_u32(out, value);
  return out;
}

}  // namespace

std::vector<uint8_t> plug_in_request(uint32_t serial, uint32_t target_type, uint16_t vendor_id,
                                     uint16_t product_id) {
  std::vector<uint8_t> out;
  // 4 + 4 + 4 + 2 + 2 bytes, the size field included; a field added below must raise this number.
  put_u32(out, 16);
  put_u32(out, serial);
  put_u32(out, target_type);
  put_u16(out, vendor_id);
  put_u16(out, product_id);
  return out;
}

std::vector<uint8_t> unplug_request(uint32_t serial) { return sized_u32(serial); }
std::vector<uint8_t> check_version_request(uint32_t version) { return sized_u32(version); }
std::vector<uint8_t> wait_ready_request(uint32_t serial) { return sized_u32(serial); }

std::vector<uint8_t> submit_report_request(uint32_t serial, const XusbReport& report) {
  std::vector<uint8_t> out;
  // The 8 covers the size and the serial. kXusbReportSize has to equal what follows them: 2 for
  // the buttons, 1 for each trigger and 2 for each of the four axes, 12 in all.
  put_u32(out, 8 + kXusbReportSize);
  put_u32(out, serial);
  put_u16(out, report.buttons);
  out.push_back(report.left_trigger);
  out.push_back(report.right_trigger);
  // The order of the axes is part of the layout. The cast keeps the bit pattern of a negative
  // value: -2 is sent as FE FF.
  for (int16_t axis : {report.thumb_lx, report.thumb_ly, report.thumb_rx, report.thumb_ry})
    put_u16(out, static_cast<uint16_t>(axis));
  return out;
}

// Reads from the highest byte down, so that 78 56 34 12 gives 0x12345678. Too few bytes give 0,
// which a caller cannot tell from a stored 0.
uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset) {
  if (bytes.size() < offset + 4) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + i];
  return v;
}

uint16_t read_u16(std::span<const uint8_t> bytes, size_t offset) {
  if (bytes.size() < offset + 2) return 0;
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace gamepad_bus

namespace gb = gamepad_bus;

std::string BusError::text() const {
  switch (kind) {
    case Kind::Win: return "win error: " + std::to_string(code);
    case Kind::BusNotFound: return "bus not found";
    case Kind::BusAccessFailed: return "bus access failed: " + std::to_string(code);
    case Kind::VersionMismatch: return "bus version mismatch";
    case Kind::NoFreeSlot: return "no free slot";
    case Kind::AlreadyConnected: return "already connected";
    case Kind::NotPluggedIn: return "not plugged in";
    case Kind::TargetNotReady: return "target not ready";
  }
  // Reached only by a kind outside the enumerators above.
  return "win error: " + std::to_string(code);
}

namespace {

tl::unexpected<BusError> fail(BusError::Kind kind, uint32_t code = 0) {
  return tl::unexpected(BusError{kind, code});
}

// A failed request: one that ran out of time could not reach the bus.
BusError request_error(uint32_t error) {
  if (error == kErrorRequestTimedOut) return {BusError::Kind::BusAccessFailed, error};
  return {BusError::Kind::Win, error};
}
tl::unexpected<BusError> request_failed(uint32_t error) {
  return tl::unexpected(request_error(error));
}

}  // namespace

tl::expected<BusConnection, BusError> connect_bus(GamepadBusDevices& devices) {
  auto paths = devices.bus_paths();
  if (!paths) return fail(BusError::Kind::Win, paths.error());
  if (paths->empty()) return fail(BusError::Kind::BusNotFound);
  // A bus that refuses the version is passed over for the next one; the last failure stands.
  BusError last{BusError::Kind::BusNotFound};
  for (const std::string& path : *paths) {
    auto device = devices.open(path);
    if (!device) {
      last = {BusError::Kind::BusAccessFailed, device.error()};
      continue;
    }
    std::vector<uint8_t> check = gb::check_version_request(gb::kInterfaceVersion);
    // The check runs before any target, and so before any target's event, exists.
    uint32_t error = (*device)->ioctl(gb::kCheckVersion, check, nullptr);
    if (error == 0) return BusConnection(std::move(*device));
    last = error == kErrorRequestTimedOut ? request_error(error)
                                          : BusError{BusError::Kind::VersionMismatch};
  }
  return tl::unexpected(last);
}

Xbox360Target::Xbox360Target(BusConnection bus, std::unique_ptr<BusEvent> event, uint16_t vendor_id,
                             uint16_t product_id)
    : bus_(std::move(bus)),
      event_(std::move(event)),
      vendor_id_(vendor_id),
      product_id_(product_id) {}

Xbox360Target::~Xbox360Target() {
  // An exception leaving a destructor would end the program. For a target that is not plugged in,
  // unplug only returns an error, which is dropped here.
  try {
    (void)unplug();
  } catch (...) {  // a device that throws cannot keep the connection and the event open
  }
}

uint32_t Xbox360Target::request(uint32_t code, std::vector<uint8_t> bytes) {
  return bus_.device().ioctl(code, bytes, event_.get());
}

tl::expected<void, BusError> Xbox360Target::plug_in() {
  if (serial_ != 0) return fail(BusError::Kind::AlreadyConnected);
  // The bus refuses a serial that another target holds: the first one it accepts is ours. Any
  // other refusal would come again for every serial, so it ends the search.
  for (uint32_t serial = 1; serial <= kMaxTargetSerial; ++serial) {
    uint32_t error = request(gb::kPlugInTarget, gb::plug_in_request(serial, gb::kTargetXbox360Wired,
                                                                    vendor_id_, product_id_));
    if (error == 0) {
      serial_ = serial;
      return {};
    }
    if (!gb::serial_taken(error)) return request_failed(error);
  }
  return fail(BusError::Kind::NoFreeSlot);
}

tl::expected<void, BusError> Xbox360Target::wait_ready() {
  if (serial_ == 0) return fail(BusError::Kind::NotPluggedIn);
  if (uint32_t error = request(gb::kWaitDeviceReady, gb::wait_ready_request(serial_)))
    return request_failed(error);
  return {};
}

tl::expected<void, BusError> Xbox360Target::submit_report(const gb::XusbReport& report) {
  if (serial_ == 0) return fail(BusError::Kind::NotPluggedIn);
  uint32_t error = request(gb::kXusbSubmitReport, gb::submit_report_request(serial_, report));
  if (error == gb::kErrorDeviceNotExist) return fail(BusError::Kind::TargetNotReady);
  if (error) return request_failed(error);
  return {};
}

tl::expected<void, BusError> Xbox360Target::unplug() {
  if (serial_ == 0) return fail(BusError::Kind::NotPluggedIn);
  // The serial is given up whatever the bus answers: closing the connection removes the target.
  uint32_t serial = std::exchange(serial_, 0);
  if (uint32_t error = request(gb::kUnplugTarget, gb::unplug_request(serial)))
    return request_failed(error);
  return {};
}

}  // namespace platform
