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
#include "bridge/wire.hpp"
#include "common_tova/data/ar_device.hpp"
#include "common_tova/data/common_monitor_handler.hpp"
#include "common_tova/data/fps.hpp"
#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/launch_records.hpp"
#include "common_tova/data/rendering_window.hpp"

namespace skyloom::bridge {

// ---- composition ----

// A record: the listed fields, in order.
template <class T, auto... Fields>
struct WireFields {
  template <auto F>
  using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*F)>;

  static T decode(WireReader& r) {
    T value{};
    // A comma fold runs left to right: fields are read in declaration order.
    ((value.*Fields = Wire<FieldType<Fields>>::decode(r)), ...);
    return value;
  }
  static void encode(WireWriter& w, const T& value) {
    (Wire<FieldType<Fields>>::encode(w, value.*Fields), ...);
  }
};

template <class A, class B>
struct Wire<std::pair<A, B>> {
  static std::pair<A, B> decode(WireReader& r) {
    A first = Wire<A>::decode(r);
    B second = Wire<B>::decode(r);
    return {std::move(first), std::move(second)};
  }
  static void encode(WireWriter& w, const std::pair<A, B>& v) {
    Wire<A>::encode(w, v.first);
    Wire<B>::encode(w, v.second);
  }
};

[[noreturn]] void fail_fixed_length(size_t expected, size_t received);

// A fixed array: written like a list; on reading, the whole list is read before its count is
// compared with the length.
template <class T, size_t K>
struct Wire<std::array<T, K>> {
  static std::array<T, K> decode(WireReader& r) {
    std::vector<T> items = Wire<std::vector<T>>::decode(r);
    if (items.size() != K) fail_fixed_length(K, items.size());
    std::array<T, K> out{};
    for (size_t i = 0; i < K; ++i) out[i] = std::move(items[i]);
    return out;
  }
  static void encode(WireWriter& w, const std::array<T, K>& v) {
    w.write_count(K);
    for (const T& item : v) Wire<T>::encode(w, item);
  }
};

// A map: a list of (key, value) entries; an entry whose key is already there replaces its value.
template <class M, class K, class V>
struct WireMap {
  static M decode(WireReader& r) {
    size_t n = r.read_count();
    M out;
    for (size_t i = 0; i < n; ++i) {
      K key = Wire<K>::decode(r);
      V value = Wire<V>::decode(r);
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
  }
  static void encode(WireWriter& w, const M& m) {
    w.write_count(m.size());
    for (const auto& [key, value] : m) {
      Wire<K>::encode(w, key);
      Wire<V>::encode(w, value);
    }
  }
};

// The tag of an enumeration with fields that names no variant.
[[noreturn]] void fail_not_implemented();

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

// A std::variant whose index is the wire tag, every alternative a record of its own.
template <class V>
struct WireVariant;
template <class... Alt>
struct WireVariant<std::variant<Alt...>> {
  using V = std::variant<Alt...>;
  static V decode(WireReader& r) {
    int32_t tag = r.read_i32();
    if (static_cast<uint32_t>(tag) >= sizeof...(Alt)) fail_not_implemented();
    return decode_at(r, static_cast<size_t>(tag), std::index_sequence_for<Alt...>{});
  }
  static void encode(WireWriter& w, const V& v) {
    w.write_i32(static_cast<int32_t>(v.index()));
    std::visit([&](const auto& alt) { Wire<std::decay_t<decltype(alt)>>::encode(w, alt); }, v);
  }

 private:
  template <size_t... I>
  static V decode_at(WireReader& r, size_t tag, std::index_sequence<I...>) {
    V out;
    (void)((tag == I ? (out.template emplace<I>(Wire<Alt>::decode(r)), true) : false) || ...);
    return out;
  }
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
