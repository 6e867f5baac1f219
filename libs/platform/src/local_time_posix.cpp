/*
 * Turns a clock instant into local calendar fields, or a default LocalDateTime when localtime_r
 * fails.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace platform {

LocalDateTime to_local_time(std::chrono::system_clock::time_point instant) {
  std::time_t t = std::chrono::system_clock::to_time_t(instant);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  // tm counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
