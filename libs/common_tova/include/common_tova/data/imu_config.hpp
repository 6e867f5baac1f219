#pragma once
// The IMU configuration of the glasses: one item per rotation axis. Values are carried as they
// are; nothing here interprets or range-checks them.

#include <optional>
#include <string>

#include "json/codec.hpp"

namespace tova {

struct ImuConfigItem {
  bool enabled = true;
  float sensitivity = 1.0f;
  bool invert = false;
  float offset = 0.0f;
  std::optional<std::string> source;  // may be missing in JSON: reads as absent

  bool operator==(const ImuConfigItem&) const = default;
};

constexpr auto json_record(json::Tag<ImuConfigItem>) {
  using I = ImuConfigItem;
  return json::record("struct ImuConfigItem", json::field("enabled", &I::enabled),
                      json::field("sensitivity", &I::sensitivity),
                      json::field("invert", &I::invert), json::field("offset", &I::offset),
                      json::field("source", &I::source));
}

struct ImuConfig {
  ImuConfigItem yaw;
  ImuConfigItem pitch;
  ImuConfigItem roll;

  bool operator==(const ImuConfig&) const = default;
};

constexpr auto json_record(json::Tag<ImuConfig>) {
  return json::record("struct ImuConfig", json::field("yaw", &ImuConfig::yaw),
                      json::field("pitch", &ImuConfig::pitch),
                      json::field("roll", &ImuConfig::roll));
}

inline ImuConfigItem imu_config_item_default() { return {}; }
inline ImuConfig imu_config_default() { return {}; }

}  // namespace tova
