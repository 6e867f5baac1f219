#pragma once
// Wall-clock time in the user's time zone, for the log's daily rotation and its file names.

#include <chrono>

namespace platform {

struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The instant in the system's current time zone (daylight saving included).
LocalDateTime to_local_time(std::chrono::system_clock::time_point instant);

}  // namespace platform
