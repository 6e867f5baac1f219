// Reads arbitrary bytes as each record type of the data model. Whatever reads must write and read
// back to an equal value; nothing may crash or trip a sanitizer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/models/imu_filter_type.hpp"
#include "common_tova/data/display_setup.hpp"
#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/launch_records.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"

namespace {

bool has_nan(const tova::RenderingWindow& w) {
  if (w.scale_factor != w.scale_factor) return true;
  if (const auto* d = std::get_if<tova::RenderingWindowDisplay>(&w.window_type.value))
    return d->rotation != d->rotation || d->refresh_rate != d->refresh_rate;
  return false;
}

template <class T>
void check(std::string_view text) {
  auto value = json::from_text<T>(text);
  if (!value) {
    if (value.error().message.empty() || value.error().line == 0) std::abort();
    return;
  }
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    std::string written = json::to_text(*value, layout);
    auto again = json::from_text<T>(written);
    // Floats read from text are finite, but out-of-range 32-bit ones become infinite and write
    // as null, which does not read back; anything else must round-trip exactly.
    if (!again) {
      if (written.find("null") == std::string::npos) std::abort();
      continue;
    }
    if constexpr (std::is_same_v<T, tova::RenderingWindow>) {
      if (has_nan(*value)) continue;
    }
    if (!(*again == *value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<tova::RenderingWindow>(text);
  check<tova::ImuConfig>(text);
  check<tova::ArSpaceDisplaySetup>(text);
  check<tova::Transform>(text);
  check<tova::ImmersiveAsset>(text);
  check<skyloom::api::ImuFilterType>(text);
  (void)tova::rendering_window_decode_from_json(text);
  return 0;
}
