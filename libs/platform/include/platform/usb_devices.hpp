#pragma once
// The USB devices of the machine and their hot-plug: a listing of every present device and a
// stream of arrivals and removals, in which a device carries the same id as in the listing.
// SetupAPI and CfgMgr32 on Windows; sysfs and the kernel's uevent socket on Linux. Tests install
// a fake bus through usb_devices().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "platform/error.hpp"
#include "platform/facility.hpp"
#include "platform/strand_queue.hpp"

namespace platform {

struct UsbInterfaceRecord {
  uint8_t number = 0;               // bInterfaceNumber
  std::optional<std::string> text;  // the interface's string, when it has one

  bool operator==(const UsbInterfaceRecord&) const = default;
};

struct UsbDeviceRecord {
  // Windows: the device instance (DevInst). Linux: bus number << 8 | device number.
  uint32_t id = 0;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::optional<std::string> product;
  std::optional<std::string> manufacturer;
  std::optional<std::string> serial_number;
  std::vector<UsbInterfaceRecord> interfaces;  // in enumeration order

  bool operator==(const UsbDeviceRecord&) const = default;
};

struct UsbConnected {
  UsbDeviceRecord device;
  bool operator==(const UsbConnected&) const = default;
};
struct UsbDisconnected {
  uint32_t id = 0;
  bool operator==(const UsbDisconnected&) const = default;
};
using UsbEvent = std::variant<UsbConnected, UsbDisconnected>;

// The hot-plug events of one watch. Made by UsbDevices::watch for a strand; next() and cancel()
// run on that strand, one next() at a time. Destroying the stream releases its OS registration.
class UsbEventStream {
 public:
  virtual ~UsbEventStream() = default;
  // The next event; none once the stream has ended or was cancelled.
  virtual asio::awaitable<std::optional<UsbEvent>> next() = 0;
  // Ends the stream: a waiting or later next() answers none.
  virtual void cancel() = 0;
};

// Called from any thread.
class UsbDevices {
 public:
  virtual ~UsbDevices() = default;
  // Every present device, in the system's enumeration order.
  [[nodiscard]] virtual tl::expected<std::vector<UsbDeviceRecord>, Error> list() = 0;
  // Starts watching arrivals and removals; the stream's coroutines run on `strand`.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<UsbEventStream>, Error> watch(
      asio::any_io_executor strand) = 0;
};

// The system's bus, unless a test installed a fake.
FacilitySlot<UsbDevices>& usb_devices();

// Vendor and product id from a device instance id such as "USB\VID_1234&PID_5678\6&1A2B"
// (case-insensitive, four hex digits each); none for other ids.
struct UsbIds {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};
std::optional<UsbIds> parse_usb_ids(std::string_view instance_id);

// Events fed from any thread and taken by one reader on a strand: the queue behind the Windows
// stream and behind test buses.
using UsbEventQueue = StrandQueue<UsbEvent>;

}  // namespace platform
