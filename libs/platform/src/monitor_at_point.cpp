#include "platform/monitor_at_point.hpp"

#include <limits>

#include "platform/displays.hpp"

namespace platform {
namespace {

// MonitorFromPoint with MONITOR_DEFAULTTONULL through the displays facility, so that it sees the
// same desktop as the monitor lookups (the real one on Windows, the simulated one elsewhere).
class DisplaysMonitorAtPoint final : public MonitorAtPoint {
 public:
  std::optional<uint64_t> monitor_at(int32_t x, int32_t y) override {
    MonitorHandle monitor = displays().get().monitor_from_point(x, y, kMonitorDefaultToNull);
    if (monitor == 0 || monitor == std::numeric_limits<MonitorHandle>::max())
      return std::nullopt;  // outside every monitor
    return monitor;
  }
};

}  // namespace

FacilitySlot<MonitorAtPoint>& monitor_at_point() {
  static auto* const slot = new FacilitySlot<MonitorAtPoint>(*new DisplaysMonitorAtPoint());
  return *slot;
}

}  // namespace platform
