// The fuzz targets never ask for a monitor; this keeps the displays facility out of their build.
#include "platform/monitor_at_point.hpp"

namespace platform {
namespace {

class NoMonitor final : public MonitorAtPoint {
 public:
  std::optional<uint64_t> monitor_at(int32_t, int32_t) override { return std::nullopt; }
};

}  // namespace

FacilitySlot<MonitorAtPoint>& monitor_at_point() {
  static auto* const slot = new FacilitySlot<MonitorAtPoint>(*new NoMonitor());
  return *slot;
}

}  // namespace platform
