/*
 * Writes an AR device type as JSON: a plain kind becomes its bare name, such as "Virtual", while
 * Remote becomes a variant that carries remote_id. kNames is indexed by the kind's number, so a
 * kind of 8 or more panics.
 */
#include "common_tova/data/ar_device.hpp"

#include "platform/error.hpp"

namespace tova {
namespace {

constexpr std::string_view kNames[] = {"Virtual", "Xreal",  "XrealOne", "Rokid",
                                       "Nreal",   "RayNeo", "Viture",   "Remote"};

}  // namespace

void to_json(json::Writer& w, const ArDeviceType& type) {
  auto i = static_cast<size_t>(type.kind);
  if (i >= std::size(kNames)) throw platform::Panic("Failed to serialize ArDeviceType");
  if (type.kind != ArDeviceType::Kind::Remote) {
    w.string_value(kNames[i]);
    return;
  }
  w.begin_variant("Remote");
  w.string_value(type.remote_id);
  w.end_variant();
}

std::string ar_device_type_to_json_string(const ArDeviceType& type) { return json::to_text(type); }

}  // namespace tova
