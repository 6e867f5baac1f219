#include "platform/monitor_at_point.hpp"

namespace platform {
namespace {

// Stands in for the desktop until the simulated displays replace it: one primary monitor of
// 1920x1080 at the origin. Like a Windows RECT, the right and bottom edges are outside.
class SingleMonitor final : public MonitorAtPoint {
 public:
  std::optional<uint64_t> monitor_at(int32_t x, int32_t y) override {
    if (x >= 0 && x < 1920 && y >= 0 && y < 1080) return 0x10001;
    return std::nullopt;
  }
};

}  // namespace

FacilitySlot<MonitorAtPoint>& monitor_at_point() {
  static auto* const slot = new FacilitySlot<MonitorAtPoint>(*new SingleMonitor());
  return *slot;
}

}  // namespace platform
