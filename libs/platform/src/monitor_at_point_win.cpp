/*
 * Finds the monitor that covers a desktop point by asking Windows, behind one process-wide slot.
 */
#include "platform/monitor_at_point.hpp"

#include "win/win32.hpp"

namespace platform {
namespace {

class SystemMonitorAtPoint final : public MonitorAtPoint {
 public:
  std::optional<uint64_t> monitor_at(int32_t x, int32_t y) override {
    HMONITOR monitor = ::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONULL);
    if (monitor == nullptr) return std::nullopt;  // outside every monitor
    // The handle leaves as a plain integer, so callers need no Windows types.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(monitor));
  }
};

}  // namespace

FacilitySlot<MonitorAtPoint>& monitor_at_point() {
  // Not deleted, so it stays usable during static destruction.
  static auto* const slot = new FacilitySlot<MonitorAtPoint>(*new SystemMonitorAtPoint());
  return *slot;
}

}  // namespace platform
