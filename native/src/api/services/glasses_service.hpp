#pragma once
// AR devices as the UI sees them: the record the glasses service reports for recognised USB
// glasses, and the constructors of the records that need no device (default, remote, virtual).

#include <cstdint>
#include <string>

#include "common_tova/data/ar_device.hpp"
#include "json/codec.hpp"

namespace skyloom::api {

struct ArDevice {
  std::string id;         // "DeviceId(N)" for USB glasses, the address of a remote device
  std::string name;       // display name
  std::string type_name;  // display name of device_type
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  tova::ArDeviceType device_type;

  bool operator==(const ArDevice&) const = default;
};

constexpr auto json_record(json::Tag<ArDevice>) {
  return json::record("struct ArDevice", json::field("id", &ArDevice::id),
                      json::field("name", &ArDevice::name),
                      json::field("type_name", &ArDevice::type_name),
                      json::field("vendor_id", &ArDevice::vendor_id),
                      json::field("product_id", &ArDevice::product_id),
                      json::field("device_type", &ArDevice::device_type));
}

// "Virtual", "Xreal", "XrealOne", "Rokid", "Nreal", "RayNeo", "Viture", "Remote".
std::string ar_device_type_name(const tova::ArDeviceType& type);

// Empty texts, ids 0, Virtual.
ArDevice ar_device_default();
// The id kept twice: as the record's id and as the Remote type's text.
ArDevice ar_device_remote_device(std::string id, std::string name);
// "virtual_id", "Virtual Device", "Virtual", 0, 0, Virtual.
ArDevice ar_device_virtual_device();

}  // namespace skyloom::api
