/*
 * Turns a clock instant into local calendar fields by way of FILETIME and a UTC SYSTEMTIME, with a
 * default LocalDateTime when either conversion fails.
 */
#include "platform/local_time.hpp"

#include "win/win32.hpp"

namespace platform {

LocalDateTime to_local_time(std::chrono::system_clock::time_point instant) {
  // 100 ns ticks since 1601-01-01, as FILETIME counts.
  auto since_epoch =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
          instant.time_since_epoch());
  // Shifts the count from the 1970 epoch to 1601: instant zero becomes 116444736000000000 ticks.
  uint64_t ticks = static_cast<uint64_t>(since_epoch.count() + 116444736000000000LL);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&ft, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return {};
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace platform
