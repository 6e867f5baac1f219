/*
 * Reports the processor count from GetSystemInfo, with 1 as the lower bound, through one
 * process-wide slot created on first use.
 */
#include "platform/processors.hpp"

#include "win/win32.hpp"

namespace platform {
namespace {

class SystemProcessors final : public ProcessorInfo {
 public:
  unsigned count() override {
    SYSTEM_INFO info = {};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  }
};

}  // namespace

FacilitySlot<ProcessorInfo>& processor_info() {
  static auto* const slot = new FacilitySlot<ProcessorInfo>(*new SystemProcessors());
  return *slot;
}

}  // namespace platform
