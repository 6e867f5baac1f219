#pragma once
// USB devices as the glasses service reports them to the UI: every device of the machine,
// glasses or not, with its interfaces.

#include <cstdint>
#include <string>
#include <vector>
#include "json/codec.hpp"

namespace skyloom::api {

struct UsbInterfaceInfo {
  uint8_t interface_number = 0;
  std::string interface_string;  // empty when the interface has none

  bool operator==(const UsbInterfaceInfo&) const = default;
};

constexpr auto json_record(json::Tag<UsbInterfaceInfo>) {
  return json::record("struct UsbInterfaceInfo",
                      json::field("interface_number", &UsbInterfaceInfo::interface_number),
                      json::field("interface_string", &UsbInterfaceInfo::interface_string));
}

struct UsbDeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string product_string;                // empty when the device has none
  std::string manufacturer_string;           // empty when the device has none
  std::string serial_number;                 // empty when the device has none
  std::vector<UsbInterfaceInfo> interfaces;  // in enumeration order

  bool operator==(const UsbDeviceInfo&) const = default;
};

constexpr auto json_record(json::Tag<UsbDeviceInfo>) {
  return json::record("struct UsbDeviceInfo", json::field("vendor_id", &UsbDeviceInfo::vendor_id),
                      json::field("product_id", &UsbDeviceInfo::product_id),
                      json::field("product_string", &UsbDeviceInfo::product_string),
                      json::field("manufacturer_string", &UsbDeviceInfo::manufacturer_string),
                      json::field("serial_number", &UsbDeviceInfo::serial_number),
                      json::field("interfaces", &UsbDeviceInfo::interfaces));
}

}  // namespace skyloom::api
