#pragma once
// The number of logical processors, which sizes the worker pool.

#include "platform/facility.hpp"

namespace platform {

class ProcessorInfo {
 public:
  virtual ~ProcessorInfo() = default;
  virtual unsigned count() = 0;  // at least 1
};

// GetSystemInfo on Windows; sysconf elsewhere, where SKYLOOM_SIM_PROCESSORS overrides it.
FacilitySlot<ProcessorInfo>& processor_info();

inline unsigned processor_count() { return processor_info().get().count(); }

}  // namespace platform
