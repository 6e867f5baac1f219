#pragma once
// The kind of an AR device. JSON: the variant name as a string, {"Remote":"<id>"} for a remote
// device. Only written, never read.

#include <cstdint>
#include <string>

#include "json/codec.hpp"

namespace tova {

struct ArDeviceType {
  // Declaration (and JSON) order. The bridge numbers Viture and RayNeo the other way round.
  enum class Kind : uint8_t { Virtual, Xreal, XrealOne, Rokid, Nreal, RayNeo, Viture, Remote };

  Kind kind = Kind::Virtual;
  std::string remote_id;  // the remote device's id; only meaningful for Kind::Remote

  static ArDeviceType remote(std::string id) { return {Kind::Remote, std::move(id)}; }

  bool operator==(const ArDeviceType& other) const {
    return kind == other.kind && (kind != Kind::Remote || remote_id == other.remote_id);
  }
};

void to_json(json::Writer& w, const ArDeviceType& type);

// The compact JSON form.
std::string ar_device_type_to_json_string(const ArDeviceType& type);

}  // namespace tova
