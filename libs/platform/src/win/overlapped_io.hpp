#pragma once
// One device request on a handle opened for overlapped I/O, waited for until it completes.

#include <cstdint>
#include <span>

#include "win/win32.hpp"

namespace platform::win {

// Issues DeviceIoControl with `bytes` as input and output buffer and waits for its completion:
// on `event` when one is given, else on the device handle (GetOverlappedResult with bWait set
// does both; a null event is never waited on by itself). Answers 0 or the Windows error code.
uint32_t overlapped_ioctl(HANDLE device, DWORD code, std::span<uint8_t> bytes, HANDLE event);

}  // namespace platform::win
