#pragma once
// Operating-system error codes as the texts that reach the UI and the logs.

#include <string>

namespace platform {

// The system's own description of the code, without the number; empty when it has none.
std::string os_message(int code);

// The system's message for the code, then " (os error N)" with N in decimal.
std::string os_error_text(int code);

// The calling thread's last OS error code (GetLastError on Windows, errno elsewhere).
int last_os_error();

}  // namespace platform
