/*
 * Converts frame rates between enum value, text and number through one table, where a value's
 * position is its enum number.
 */
#include "common_tova/data/fps.hpp"

#include <charconv>

#include "platform/error.hpp"

namespace tova {
namespace {

// Reordering or inserting a text here changes the meaning of existing Fps numbers, so the enum
// must change with it.
constexpr std::string_view kFpsTexts[] = {"30", "60", "75", "90", "120"};

}  // namespace

std::string_view fps_to_string_value(Fps fps) {
  auto i = static_cast<size_t>(fps);
  if (i >= std::size(kFpsTexts)) throw platform::Panic("invalid Fps value");
  return kFpsTexts[i];
}

std::optional<Fps> fps_from_string(std::string_view text) {
  for (size_t i = 0; i < std::size(kFpsTexts); ++i) {
    if (kFpsTexts[i] == text) return static_cast<Fps>(i);
  }
  return std::nullopt;
}

// Parses the table text instead of keeping a second table: value 2 gives "75" and then 75.
int32_t fps_to_int(Fps fps) {
  std::string_view text = fps_to_string_value(fps);
  uint32_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw platform::Panic("frame rate text is not a number");
  return static_cast<int32_t>(value);
}

}  // namespace tova
