/*
 * Thin wrappers that turn launch records into JSON text and, for ImmersiveAsset, back again. A
 * failed read is returned as the error's text, while the writers simply wrap or return what the
 * serializer produces.
 */
#include "common_tova/data/launch_records.hpp"

namespace tova {

tl::expected<std::string, std::string> immersive_asset_to_json(const ImmersiveAsset& asset) {
  return json::to_text(asset);
}

tl::expected<ImmersiveAsset, std::string> immersive_asset_from_json(std::string_view json) {
  auto asset = json::from_text<ImmersiveAsset>(json);
  if (!asset) return tl::unexpected(asset.error().text());
  return std::move(*asset);
}

std::optional<std::string> cli_args_stringify(const CliArgs& args) { return json::to_text(args); }

std::string glasses_config_to_json_string(const GlassesConfig& config) {
  return json::to_text(config);
}

}  // namespace tova
