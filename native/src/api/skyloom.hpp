#pragma once
// The API's free functions whose bodies belong to the library itself rather than to the model:
// defaults, constant answers, the JSON conversions with the library's error value, the log
// folder and the application start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common_tova/data/fps.hpp"
#include "common_tova/data/launch_records.hpp"
#include "json/codec.hpp"
#include "platform/error.hpp"

namespace skyloom::api {

// The element of get_record_target's list. Nothing fills one; only its byte form is fixed.
struct RecordTarget {
  uint32_t id = 0;
  std::string title;
  bool flag = false;

  bool operator==(const RecordTarget&) const = default;
};

constexpr auto json_record(json::Tag<RecordTarget>) {
  return json::record("struct RecordTarget", json::field("id", &RecordTarget::id),
                      json::field("title", &RecordTarget::title),
                      json::field("flag", &RecordTarget::flag));
}

tova::Fps fps_default();

// Always the empty list.
std::vector<RecordTarget> get_record_target();

// Always true: the system asks for no such permission.
bool has_accessibility_permission();
bool request_accessibility_permission();

// The record, or the JSON reader's failure as an error value.
[[nodiscard]] tl::expected<tova::ImmersiveAsset, platform::Error> immersive_asset_from_json(
    std::string_view json);
// The compact JSON form, or the writer's failure as an error value.
[[nodiscard]] tl::expected<std::string, platform::Error> immersive_asset_to_json(
    const tova::ImmersiveAsset& asset);

// Starts the program elevated (the user consents first) with the parameters (absent ones are
// the empty text) in the folder; does not wait for it. Fails with one text whatever went wrong.
[[nodiscard]] tl::expected<void, platform::Error> run_as_admin(
    std::string_view file, std::optional<std::string> parameters, std::string_view directory);

// The file version of the file's version resource as "1.2.3.4"; none when there is none.
std::optional<std::string> get_driver_version(std::string_view path);

// The log folder of the application `skyloom`; none when the system names no local
// application-data folder.
std::optional<std::string> get_log_path();

// Starts the file log, then turns on backtraces in later panic and error reports (unless the
// environment already decided; that is noted in the log). Repeating it repeats both steps.
void init_app();

}  // namespace skyloom::api
