#pragma once
// Captures the calling thread's stack as text, one frame per line.

#include <string>

namespace platform {

// skip: innermost frames to leave out (this function's callers inside the failure machinery).
std::string capture_backtrace(int skip = 0);

}  // namespace platform
