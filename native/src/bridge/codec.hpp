#pragma once
// The wire codec of the API's own types.

#include "bridge/wire.hpp"
#include "common_tova/data/fps.hpp"

namespace skyloom::bridge {

inline constexpr char kFpsName[] = "Fps";
template <>
struct Wire<tova::Fps> : WireUnitEnum<tova::Fps, kFpsName, 5> {};

}  // namespace skyloom::bridge
