#pragma once
// Records the UI has turned into JSON text: immersive assets, the command-line argument record
// and the glasses configuration.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "common_tova/data/ar_device.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"

namespace tova {

struct ImmersiveAsset {
  std::string name;  // display name of the asset
  std::string path;  // where the asset file is found

  bool operator==(const ImmersiveAsset&) const = default;
};

constexpr auto json_record(json::Tag<ImmersiveAsset>) {
  return json::record("struct ImmersiveAsset", json::field("name", &ImmersiveAsset::name),
                      json::field("path", &ImmersiveAsset::path));
}

inline ImmersiveAsset immersive_asset_default() { return {}; }
// The compact JSON form, or the writer's failure text (it has none for any value).
[[nodiscard]] tl::expected<std::string, std::string> immersive_asset_to_json(
    const ImmersiveAsset& asset);
// The record, or the reader's failure: message " at line {} column {}".
[[nodiscard]] tl::expected<ImmersiveAsset, std::string> immersive_asset_from_json(
    std::string_view json);

// Written only.
struct CliArgs {
  std::optional<RenderingWindow> monitor;
  std::optional<ArDeviceType> ar_device;
  std::optional<std::pair<int32_t, int32_t>> fixed_row_column;  // JSON [row, column]
  std::vector<RenderingWindow> initial_rendering_monitors;
  std::optional<std::string> ar_space_display_setup;  // a setup name
  std::vector<ImmersiveAsset> immersive_assets;
  bool use_native_3dof = false;

  bool operator==(const CliArgs&) const = default;
};

constexpr auto json_record(json::Tag<CliArgs>) {
  using C = CliArgs;
  return json::record("struct CliArgs", json::field("monitor", &C::monitor),
                      json::field("ar_device", &C::ar_device),
                      json::field("fixed_row_column", &C::fixed_row_column),
                      json::field("initial_rendering_monitors", &C::initial_rendering_monitors),
                      json::field("ar_space_display_setup", &C::ar_space_display_setup),
                      json::field("immersive_assets", &C::immersive_assets),
                      json::field("use_native_3dof", &C::use_native_3dof));
}

inline CliArgs cli_args_default() { return {}; }
// The compact JSON form; absent only if the writer failed, which it does for no value.
std::optional<std::string> cli_args_stringify(const CliArgs& args);

// Settings of Viture glasses. Written only.
struct VitureConfig {
  bool enable_6dof = false;
  bool use_raw_imu_mode = false;
  std::optional<std::string> sdk_path;
  bool enable_stat = false;

  bool operator==(const VitureConfig&) const = default;
};

constexpr auto json_record(json::Tag<VitureConfig>) {
  using V = VitureConfig;
  return json::record("struct VitureConfig", json::field("enable_6dof", &V::enable_6dof),
                      json::field("use_raw_imu_mode", &V::use_raw_imu_mode),
                      json::field("sdk_path", &V::sdk_path),
                      json::field("enable_stat", &V::enable_stat));
}

// Written only.
struct GlassesConfig {
  std::optional<VitureConfig> viture;
  bool enable_camera_callback = false;

  bool operator==(const GlassesConfig&) const = default;
};

constexpr auto json_record(json::Tag<GlassesConfig>) {
  return json::record(
      "struct GlassesConfig", json::field("viture", &GlassesConfig::viture),
      json::field("enable_camera_callback", &GlassesConfig::enable_camera_callback));
}

// The compact JSON form.
std::string glasses_config_to_json_string(const GlassesConfig& config);

}  // namespace tova
