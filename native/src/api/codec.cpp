/*
 * Translates a device type to and from its wire tag through one table, used by index when decoding
 * and searched when encoding, so both directions agree.
 */
#include "api/codec.hpp"

#include "platform/error.hpp"

namespace skyloom::bridge {

namespace {

using Kind = tova::ArDeviceType::Kind;

// Wire tag -> kind, index = tag.
constexpr std::array<Kind, 8> kArDeviceKinds = {Kind::Virtual, Kind::Xreal, Kind::XrealOne,
                                                Kind::Rokid,   Kind::Nreal, Kind::Viture,
                                                Kind::RayNeo,  Kind::Remote};

}  // namespace

tova::ArDeviceType Wire<tova::ArDeviceType>::decode(WireReader& r) {
  int32_t tag = r.read_i32();
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, and 8 is the
  // first tag past the table.
  if (static_cast<uint32_t>(tag) >= kArDeviceKinds.size()) fail_not_implemented();
  Kind kind = kArDeviceKinds[static_cast<size_t>(tag)];
  if (kind == Kind::Remote) return tova::ArDeviceType::remote(r.read_string());
  return {kind, {}};
}

void Wire<tova::ArDeviceType>::encode(WireWriter& w, const tova::ArDeviceType& v) {
  for (size_t tag = 0; tag < kArDeviceKinds.size(); ++tag) {
    if (kArDeviceKinds[tag] != v.kind) continue;
    w.write_i32(static_cast<int32_t>(tag));
    if (v.kind == Kind::Remote) w.write_string(v.remote_id);
    return;
  }
  // Reached when the kind has no table entry, so a new Kind needs one.
  throw platform::Panic("an ArDeviceType outside its variants");
}

}  // namespace skyloom::bridge
