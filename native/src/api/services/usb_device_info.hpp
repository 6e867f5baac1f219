#pragma once
// USB devices as the glasses service reports them to the UI: every device of the machine,
// glasses or not, with its interfaces.

#include <cstdint>
#include <string>
#include <vector>

namespace skyloom::api {

struct UsbInterfaceInfo {
  uint8_t interface_number = 0;
  std::string interface_string;  // empty when the interface has none

  bool operator==(const UsbInterfaceInfo&) const = default;
};

struct UsbDeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string product_string;                // empty when the device has none
  std::string manufacturer_string;           // empty when the device has none
  std::string serial_number;                 // empty when the device has none
  std::vector<UsbInterfaceInfo> interfaces;  // in enumeration order

  bool operator==(const UsbDeviceInfo&) const = default;
};

}  // namespace skyloom::api
