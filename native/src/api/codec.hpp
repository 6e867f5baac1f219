#pragma once
// The wire codec of the API's own types, by type: Wire<T>::decode for what the UI sends,
// Wire<T>::encode for what it receives. Records travel as their fields in declaration order,
// enumerations as an i32 tag and the variant's fields. This header stays free of the runtime, so
// the fuzz target can build it alone; handles in results are in codec_opaque.hpp.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/models/imu_filter_type.hpp"
#include "bridge/wire_compose.hpp"
#include "common_tova/data/ar_device.hpp"
#include "common_tova/data/common_monitor_handler.hpp"
#include "common_tova/data/fps.hpp"
#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/launch_records.hpp"
#include "common_tova/data/rendering_window.hpp"

namespace skyloom::bridge {

// ---- rendering windows and displays ----

inline constexpr char kResolutionName[] = "Resolution";
template <>
struct Wire<tova::Resolution> : WireUnitEnum<tova::Resolution, kResolutionName, 7> {};

inline constexpr char kFpsName[] = "Fps";
template <>
struct Wire<tova::Fps> : WireUnitEnum<tova::Fps, kFpsName, 5> {};

template <>
struct Wire<tova::RenderingWindowType> {
  static tova::RenderingWindowType decode(WireReader& r) {
    return {WireVariant<decltype(tova::RenderingWindowType::value)>::decode(r)};
  }
  static void encode(WireWriter& w, const tova::RenderingWindowType& v) {
    WireVariant<decltype(tova::RenderingWindowType::value)>::encode(w, v.value);
  }
};

// The argument of set_display_positions: entries of a finder and its (x, y).
template <>
struct Wire<tova::OrderedDisplayPositions> {
  static tova::OrderedDisplayPositions decode(WireReader& r) {
    return WireMap<tova::OrderedDisplayPositions, tova::DisplayFinder,
                   tova::DisplayPosition>::decode(r);
  }
};

// ---- IMU ----

template <>
struct Wire<api::ImuFilterPlain> {
  static api::ImuFilterPlain decode(WireReader&) { return {}; }
  static void encode(WireWriter&, const api::ImuFilterPlain&) {}
};

template <>
struct Wire<api::ImuFilterType> {
  static api::ImuFilterType decode(WireReader& r) {
    return {WireVariant<decltype(api::ImuFilterType::value)>::decode(r)};
  }
  static void encode(WireWriter& w, const api::ImuFilterType& v) {
    WireVariant<decltype(api::ImuFilterType::value)>::encode(w, v.value);
  }
};

// ---- devices, assets and launch records ----

// The wire numbers Viture 5 and RayNeo 6, the other way round from the declaration.
template <>
struct Wire<tova::ArDeviceType> {
  static tova::ArDeviceType decode(WireReader& r);
  static void encode(WireWriter& w, const tova::ArDeviceType& v);
};

}  // namespace skyloom::bridge
