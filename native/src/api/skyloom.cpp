/*
 * Thin adapters between the API and the tova and platform code: some functions give a fixed
 * answer, the others pass the call on and turn a failure into the API's error value or an empty
 * optional. They keep no state of their own here. init_app sets up logging and backtraces for the
 * process.
 */
#include "api/skyloom.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common_tova/lib.hpp"
#include "logging/log.hpp"
#include "platform/elevated_launch.hpp"
#include "platform/file_version.hpp"

namespace skyloom::api {
namespace {

constexpr std::string_view kLogTarget = "skyloom_core::api::skyloom";
constexpr const char* kBacktraceVariable = "SKYLOOM_BACKTRACE";

}  // namespace

tova::Fps fps_default() { return tova::Fps::F60; }

std::vector<RecordTarget> get_record_target() { return {}; }

bool has_accessibility_permission() { return true; }
bool request_accessibility_permission() { return true; }

tl::expected<tova::ImmersiveAsset, platform::Error> immersive_asset_from_json(
    std::string_view json) {
  auto asset = tova::immersive_asset_from_json(json);
  if (!asset) return tl::unexpected(platform::Error::make(std::move(asset).error()));
  // Moves the record out of the local result, which saves a copy of it.
  return std::move(*asset);
}

tl::expected<std::string, platform::Error> immersive_asset_to_json(
    const tova::ImmersiveAsset& asset) {
  auto text = tova::immersive_asset_to_json(asset);
  if (!text) return tl::unexpected(platform::Error::make(std::move(text).error()));
  return std::move(*text);
}

tl::expected<void, platform::Error> run_as_admin(std::string_view file,
                                                 std::optional<std::string> parameters,
                                                 std::string_view directory) {
  // The launch reports only success or failure, so the error text can't name a cause.
  if (!platform::launch_elevated(file, parameters, directory))
    return tl::unexpected(platform::Error::make("Failed to launch process with admin privileges"));
  return {};
}

std::optional<std::string> get_driver_version(std::string_view path) {
  auto version = platform::read_file_version(path);
  if (!version) return std::nullopt;
  return fmt::format("{}.{}.{}.{}", version->major, version->minor, version->build,
                     version->revision);
}

// Must use the same folder name as init_app, or the path would not lead to the log written there.
std::optional<std::string> get_log_path() { return tova::get_log_path(tova::kAppFolderName); }

void init_app() {
  // The logger comes first, so that the debug line below has a log to go to.
  tova::init_logger(tova::kAppFolderName, tova::kDefaultLogSpec, logging::Level::Debug);
  // The switch is an in-process flag read from the environment once here; the environment
  // itself is left alone, since other threads may be reading it.
  if (std::getenv(kBacktraceVariable) != nullptr)
    logging::debug(kLogTarget, "{} is already set; backtrace setup skipped", kBacktraceVariable);
  platform::enable_failure_backtraces();
}

}  // namespace skyloom::api
