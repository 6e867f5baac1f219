// Reads arbitrary bytes as each record type of the data model. Whatever reads must write and read
// back to an equal value; nothing may crash or trip a sanitizer. The same bytes, fed to the prefix
// scanner in pieces, must get the answer that the reader's syntax check gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "api/models/imu_filter_type.hpp"
#include "common_tova/data/display_setup.hpp"
#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/launch_records.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"
#include "json/prefix.hpp"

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

// The reader's syntax check: none when the text is one JSON value, else the failure.
std::optional<json::Error> syntax_error(std::string_view text) {
  try {
    json::Reader r(text);
    r.skip_value();
    r.finish();
    return std::nullopt;
  } catch (json::ReadFailure& failure) {
    return failure.error();
  }
}

void check_prefix_scanner(std::string_view text) {
  using Verdict = json::PrefixScanner::Verdict;
  const std::optional<json::Error> error = syntax_error(text);
  const bool ran_out =
      error && (error->message.starts_with("EOF") || error->message == "invalid number");
  // Byte by byte: a text that reads never looks invalid on the way.
  json::PrefixScanner bytewise;
  for (char c : text) {
    if (bytewise.feed(std::string_view(&c, 1)) == Verdict::Invalid && !error) std::abort();
  }
  // In two pieces, split where the first byte says: the same answer.
  json::PrefixScanner split;
  size_t at = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  split.feed(text.substr(0, at));
  const Verdict verdict = split.feed(text.substr(at));
  if (verdict != bytewise.verdict()) std::abort();
  // A number too large for a double is a value the reader refuses where the syntax is sound;
  // the scanner follows the syntax only.
  if (error && error->message == "number out of range") return;
  switch (verdict) {
    case Verdict::Whole:
      if (error) std::abort();
      break;
    case Verdict::Partial:
      // Still open; or a top-level number, which reads as it is but may grow.
      if (error ? !ran_out : (text.empty() || text.back() < '0' || text.back() > '9')) std::abort();
      break;
    case Verdict::Invalid:
      if (!error || error->message.starts_with("EOF")) std::abort();
      break;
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
  check_prefix_scanner(text);
  return 0;
}
