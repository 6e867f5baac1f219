#pragma once
// The monitor that contains a desktop point (no nearest-monitor fallback).

#include <cstdint>
#include <optional>

#include "platform/facility.hpp"

namespace platform {

class MonitorAtPoint {
 public:
  virtual ~MonitorAtPoint() = default;
  // The monitor handle as a number, or none when no monitor contains the point or the query
  // fails.
  virtual std::optional<uint64_t> monitor_at(int32_t x, int32_t y) = 0;
};

// MonitorFromPoint with MONITOR_DEFAULTTONULL through the displays facility: the real desktop on
// Windows, the simulated one elsewhere (without a desktop file: one 1920x1080 primary monitor at
// the origin, handle 0x10001).
FacilitySlot<MonitorAtPoint>& monitor_at_point();

}  // namespace platform
