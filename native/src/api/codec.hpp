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
struct Wire<tova::RenderingWindowProperties>
    : WireFields<tova::RenderingWindowProperties, &tova::RenderingWindowProperties::enabled,
                 &tova::RenderingWindowProperties::capture_resolution,
                 &tova::RenderingWindowProperties::capture_fps> {};

template <>
struct Wire<tova::RenderingWindowDisplay>
    : WireFields<tova::RenderingWindowDisplay, &tova::RenderingWindowDisplay::rotation,
                 &tova::RenderingWindowDisplay::refresh_rate,
                 &tova::RenderingWindowDisplay::is_primary> {};

template <>
struct Wire<tova::RenderingWindowPickedTarget>
    : WireFields<tova::RenderingWindowPickedTarget, &tova::RenderingWindowPickedTarget::is_window> {
};

template <>
struct Wire<tova::RenderingWindowType> {
  static tova::RenderingWindowType decode(WireReader& r) {
    return {WireVariant<decltype(tova::RenderingWindowType::value)>::decode(r)};
  }
  static void encode(WireWriter& w, const tova::RenderingWindowType& v) {
    WireVariant<decltype(tova::RenderingWindowType::value)>::encode(w, v.value);
  }
};

template <>
struct Wire<tova::RenderingWindow>
    : WireFields<tova::RenderingWindow, &tova::RenderingWindow::id, &tova::RenderingWindow::name,
                 &tova::RenderingWindow::friendly_name, &tova::RenderingWindow::x,
                 &tova::RenderingWindow::y, &tova::RenderingWindow::width,
                 &tova::RenderingWindow::height, &tova::RenderingWindow::scale_factor,
                 &tova::RenderingWindow::window_type, &tova::RenderingWindow::properties> {};

template <>
struct Wire<tova::DisplayFinder>
    : WireFields<tova::DisplayFinder, &tova::DisplayFinder::id, &tova::DisplayFinder::name> {};

// The argument of set_display_positions: entries of a finder and its (x, y).
template <>
struct Wire<tova::OrderedDisplayPositions> {
  static tova::OrderedDisplayPositions decode(WireReader& r) {
    return WireMap<tova::OrderedDisplayPositions, tova::DisplayFinder,
                   tova::DisplayPosition>::decode(r);
  }
};

template <>
struct Wire<tova::WindowHandle>
    : WireFields<tova::WindowHandle, &tova::WindowHandle::extra_text,
                 &tova::WindowHandle::extra_value_a, &tova::WindowHandle::extra_value_b,
                 &tova::WindowHandle::position, &tova::WindowHandle::extra_option,
                 &tova::WindowHandle::extra_float> {};

// ---- IMU ----

template <>
struct Wire<api::ImuFilterMadgwick>
    : WireFields<api::ImuFilterMadgwick, &api::ImuFilterMadgwick::beta> {};
template <>
struct Wire<api::ImuFilterMahony>
    : WireFields<api::ImuFilterMahony, &api::ImuFilterMahony::kp, &api::ImuFilterMahony::ki> {};
template <>
struct Wire<api::ImuFilterFusionAhrs>
    : WireFields<api::ImuFilterFusionAhrs, &api::ImuFilterFusionAhrs::gain,
                 &api::ImuFilterFusionAhrs::gyroscope_range,
                 &api::ImuFilterFusionAhrs::acceleration_rejection,
                 &api::ImuFilterFusionAhrs::magnetic_rejection> {};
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

template <>
struct Wire<tova::ImuConfigItem>
    : WireFields<tova::ImuConfigItem, &tova::ImuConfigItem::enabled,
                 &tova::ImuConfigItem::sensitivity, &tova::ImuConfigItem::invert,
                 &tova::ImuConfigItem::offset, &tova::ImuConfigItem::source> {};

template <>
struct Wire<tova::ImuConfig> : WireFields<tova::ImuConfig, &tova::ImuConfig::yaw,
                                          &tova::ImuConfig::pitch, &tova::ImuConfig::roll> {};

// ---- devices, assets and launch records ----

// The wire numbers Viture 5 and RayNeo 6, the other way round from the declaration.
template <>
struct Wire<tova::ArDeviceType> {
  static tova::ArDeviceType decode(WireReader& r);
  static void encode(WireWriter& w, const tova::ArDeviceType& v);
};

template <>
struct Wire<tova::ImmersiveAsset>
    : WireFields<tova::ImmersiveAsset, &tova::ImmersiveAsset::name, &tova::ImmersiveAsset::path> {};

template <>
struct Wire<tova::CliArgs>
    : WireFields<tova::CliArgs, &tova::CliArgs::monitor, &tova::CliArgs::ar_device,
                 &tova::CliArgs::fixed_row_column, &tova::CliArgs::initial_rendering_monitors,
                 &tova::CliArgs::ar_space_display_setup, &tova::CliArgs::immersive_assets,
                 &tova::CliArgs::use_native_3dof> {};

template <>
struct Wire<tova::VitureConfig>
    : WireFields<tova::VitureConfig, &tova::VitureConfig::enable_6dof,
                 &tova::VitureConfig::use_raw_imu_mode, &tova::VitureConfig::sdk_path,
                 &tova::VitureConfig::enable_stat> {};

template <>
struct Wire<tova::GlassesConfig> : WireFields<tova::GlassesConfig, &tova::GlassesConfig::viture,
                                              &tova::GlassesConfig::enable_camera_callback> {};

}  // namespace skyloom::bridge
