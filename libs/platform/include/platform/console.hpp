#pragma once
// Lines on standard output, where several components report progress instead of the log.

#include <string_view>

#include "platform/facility.hpp"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  // Writes the line and one LF as a single write; lines of different threads never interleave.
  // Failures (a UI process without a console) are dropped.
  virtual void write_line(std::string_view line) = 0;
};

FacilitySlot<Console>& console();

inline void print_line(std::string_view line) { console().get().write_line(line); }

}  // namespace platform
