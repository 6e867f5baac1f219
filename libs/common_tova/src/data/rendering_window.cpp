/*
 * Holds the conversions for rendering windows: resolution texts, the JSON form of the window type,
 * whole windows as JSON, and a display's printed form. It also decides whether a screen position
 * lies on a given window's monitor, by asking the platform for the monitor there and comparing
 * ids.
 */
#include "common_tova/data/rendering_window.hpp"

#include "platform/error.hpp"
#include "platform/monitor_at_point.hpp"

namespace tova {
namespace {

// The position in this table is the number of the Resolution value, used in both directions.
constexpr std::string_view kResolutionTexts[] = {"480p",  "720p",  "1080p",   "1440p",
                                                 "2160p", "4320p", "Captured"};
// Must follow the order of the alternatives in RenderingWindowType's variant, because writing
// picks the name by the variant's index.
constexpr std::string_view kWindowTypeNames[] = {"Display", "PickedTarget"};

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string_view resolution_to_string_value(Resolution resolution) {
  auto i = static_cast<size_t>(resolution);
  if (i >= std::size(kResolutionTexts)) throw platform::Panic("invalid Resolution value");
  return kResolutionTexts[i];
}

// The match is exact, so "1080P" gives no result.
std::optional<Resolution> resolution_from_string(std::string_view text) {
  for (size_t i = 0; i < std::size(kResolutionTexts); ++i) {
    if (kResolutionTexts[i] == text) return static_cast<Resolution>(i);
  }
  return std::nullopt;
}

void to_json(json::Writer& w, const RenderingWindowType& type) {
  w.begin_variant(kWindowTypeNames[type.value.index()]);
  std::visit([&](const auto& data) { json::write(w, data); }, type.value);
  w.end_variant();
}

void from_json(json::Reader& r, RenderingWindowType& type) {
  json::VariantTag tag = r.begin_variant(kWindowTypeNames);
  // Index 0 is Display, and the other name in the table takes the else branch. emplace discards
  // the alternative held before, so the data is read into a fresh object.
  if (tag.index == 0) {
    json::read_variant_data(r, tag, type.value.emplace<RenderingWindowDisplay>());
  } else {
    json::read_variant_data(r, tag, type.value.emplace<RenderingWindowPickedTarget>());
  }
  r.end_variant(tag);
}

std::string debug_text(const DisplayFinder& finder) {
  std::string out = "DisplayFinder { id: " + std::to_string(finder.id) + ", name: ";
  append_debug_quoted(out, finder.name);
  out.append(" }");
  return out;
}

bool rendering_window_is_matches(const RenderingWindow& window,
                                 std::pair<int32_t, int32_t> position) {
  std::optional<uint64_t> monitor =
      platform::monitor_at_point().get().monitor_at(position.first, position.second);
  // A position outside the monitors matches no window.
  if (!monitor) return false;
  return static_cast<uint32_t>(*monitor) == window.id;  // the display id: low 32 bits
}

DisplayFinder rendering_window_to_display_finder(const RenderingWindow& window) {
  return DisplayFinder{window.id, window.name};
}

std::string rendering_window_encode_to_json(const RenderingWindow& window) {
  return json::to_text(window);
}

// The parse error is dropped; a caller learns only that decoding failed.
std::optional<RenderingWindow> rendering_window_decode_from_json(std::string_view json) {
  auto window = json::from_text<RenderingWindow>(json);
  if (!window) return std::nullopt;
  return std::move(*window);
}

}  // namespace tova
