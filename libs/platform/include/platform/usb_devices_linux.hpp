#pragma once
// The Linux pieces behind usb_devices(): the sysfs listing and the reader of the kernel's uevent
// datagrams. Declared for the tests of the Linux build; the Windows build does not define them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "platform/error.hpp"
#include "platform/usb_devices.hpp"

namespace platform {

inline constexpr std::string_view kSysfsUsbDevices = "/sys/bus/usb/devices";

// The devices under `root` (a folder laid out like /sys/bus/usb/devices), sorted by name. A root
// that does not exist is a machine without a USB bus: no devices, no failure. An entry without
// readable ids or bus and device numbers is skipped.
[[nodiscard]] tl::expected<std::vector<UsbDeviceRecord>, Error> read_sysfs_usb_devices(
    const std::string& root);

// One device folder under `root`, such as "1-2"; none when its ids cannot be read.
std::optional<UsbDeviceRecord> read_sysfs_usb_device(const std::string& root,
                                                     std::string_view name);

// A uevent of a whole USB device (SUBSYSTEM=usb, DEVTYPE=usb_device) that adds or removes it.
struct UsbUevent {
  enum class Action { Add, Remove };
  Action action = Action::Add;
  uint32_t id = 0;  // BUSNUM << 8 | DEVNUM
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string name;  // the last part of DEVPATH: the device's folder under the sysfs root

  bool operator==(const UsbUevent&) const = default;
};

// Reads one kernel-format datagram ("add@/devices/...", then NUL-terminated KEY=value texts).
// None for other actions, subsystems and device types, udev's own messages, and truncated or
// malformed datagrams.
std::optional<UsbUevent> parse_usb_uevent(std::string_view datagram);

// Hot-plug events read from `fd`, a datagram or sequenced-packet socket that delivers kernel
// uevents (the stream owns it from here), with the strings of an added device read under `root`
// (its interfaces are announced after it, so an arrival usually lists none).
// The stream ends when the socket reports its end or fails; an overrun (ENOBUFS: the kernel
// dropped events) does not end it.
std::unique_ptr<UsbEventStream> open_uevent_stream(int fd, std::string root,
                                                   asio::any_io_executor strand);

}  // namespace platform
