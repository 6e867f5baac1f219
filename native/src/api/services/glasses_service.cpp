#include "api/services/glasses_service.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace skyloom::api {

std::string ar_device_type_name(const tova::ArDeviceType& type) {
  // Declaration order of ArDeviceType::Kind.
  static constexpr std::array<std::string_view, 8> kNames = {
      "Virtual", "Xreal", "XrealOne", "Rokid", "Nreal", "RayNeo", "Viture", "Remote"};
  return std::string(kNames.at(static_cast<size_t>(type.kind)));
}

ArDevice ar_device_default() { return {}; }

ArDevice ar_device_remote_device(std::string id, std::string name) {
  ArDevice device;
  device.device_type = tova::ArDeviceType::remote(id);
  device.id = std::move(id);
  device.name = std::move(name);
  device.type_name = ar_device_type_name(device.device_type);
  return device;
}

ArDevice ar_device_virtual_device() {
  ArDevice device;
  device.id = "virtual_id";
  device.name = "Virtual Device";
  device.device_type = {tova::ArDeviceType::Kind::Virtual, {}};
  device.type_name = ar_device_type_name(device.device_type);
  return device;
}

}  // namespace skyloom::api
