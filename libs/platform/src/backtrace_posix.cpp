/*
 * Turns the current call stack into text, one numbered line per frame, leaving out this function's
 * own frame and the skip callers above it.
 */
#include "platform/backtrace.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <string>

namespace platform {

std::string capture_backtrace(int skip) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = skip + 1; i < count; ++i) {
    out.append(std::to_string(i - skip - 1)).append(": ");
    out.append(symbols ? symbols[i] : "?").append("\n");
  }
  std::free(symbols);
  return out;
}

}  // namespace platform
