#pragma once
// One device request on a handle opened for overlapped I/O, waited for until it completes or
// its deadline passes.

#include <chrono>
#include <cstdint>
#include <span>

#include "win/win32.hpp"

namespace platform::win {

// How long a request cancelled at its deadline is waited for before it is left to the system.
inline constexpr std::chrono::milliseconds kCancelledRequestWait{250};

struct DeviceRequestResult {
  uint32_t error = 0;  // 0, the Windows error code, or ERROR_TIMEOUT past the deadline
  // The request passed its deadline and did not finish even once cancelled: the system may
  // still write its OVERLAPPED and buffer, which are left to it for good, and signal the event.
  // The handle must take no further request, whose wait a late signal would end too early.
  bool abandoned = false;
};

// Issues DeviceIoControl with `bytes` as input and output buffer and waits for its completion:
// on `event` when one is given, else on the device handle (a null event is never waited on by
// itself). A request still pending at `deadline` is cancelled (CancelIoEx) and waited for, as
// the system requires before its OVERLAPPED and buffer are freed; unless it completed after all,
// it answers ERROR_TIMEOUT.
DeviceRequestResult overlapped_ioctl(HANDLE device, DWORD code, std::span<uint8_t> bytes,
                                     HANDLE event, std::chrono::milliseconds deadline);

}  // namespace platform::win
