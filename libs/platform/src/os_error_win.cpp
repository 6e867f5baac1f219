/*
 * Turns Windows error codes into UTF-8 text; os_error_text builds on os_message and adds the code.
 */
#include "platform/os_error.hpp"

#include <string>

#include "win/win32.hpp"

namespace platform {

std::string os_message(int code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast; LocalFree must release it.
  DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (len > 0 && buf) {
    std::wstring_view w(buf, len);
    // The system's messages end in CR LF; the text goes inside a line of ours.
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' '))
      w.remove_suffix(1);
    text = utf16_to_utf8_lossy(w);
  }
  if (buf) ::LocalFree(buf);
  return text;
}

std::string os_error_text(int code) {
  std::string text = os_message(code);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

// Call it before another API call can overwrite the thread's value.
int last_os_error() { return static_cast<int>(::GetLastError()); }

}  // namespace platform
