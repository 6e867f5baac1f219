/*
 * Turns errno codes into message text; os_error_text builds on os_message and adds the code.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

// strerror_r comes in two forms; take whichever this libc declares.
[[maybe_unused]] const char* pick(int result, const char* buf) {
  // The int form reports success as 0 and writes its text into buf.
  return result == 0 ? buf : nullptr;
}
// This form returns the text itself, which need not lie in buf.
[[maybe_unused]] const char* pick(const char* result, const char*) { return result; }

}  // namespace

std::string os_message(int code) {
  char buf[256] = {};
  const char* text = pick(::strerror_r(code, buf, sizeof buf), buf);
  return text ? text : "";
}

std::string os_error_text(int code) {
  std::string text = os_message(code);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return errno; }

}  // namespace platform
