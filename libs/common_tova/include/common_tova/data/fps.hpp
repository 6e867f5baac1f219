#pragma once
// Capture frame rates: the enumeration, its text form, its number and its JSON form.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/codec.hpp"

namespace tova {

// The value is the bridge tag.
enum class Fps : int32_t { F30 = 0, F60 = 1, F75 = 2, F90 = 3, F120 = 4 };

inline constexpr Fps fps_default() { return Fps::F60; }

// "30", "60", "75", "90", "120".
std::string_view fps_to_string_value(Fps fps);
// The variant whose text form equals the text exactly; none otherwise ("F60" included).
std::optional<Fps> fps_from_string(std::string_view text);
int32_t fps_to_int(Fps fps);

// JSON: the variant name as a string ("F60"); {"F60":null} reads as well.
inline constexpr std::array<std::string_view, 5> kFpsNames = {"F30", "F60", "F75", "F90", "F120"};
constexpr const auto& json_unit_enum(json::Tag<Fps>) { return kFpsNames; }

}  // namespace tova
