#include "platform/command_line.hpp"

#include "win/win32.hpp"  // before the shell headers, which expect <windows.h>

#include <shellapi.h>

namespace platform {

std::optional<std::string> first_command_line_argument() {
  int count = 0;
  // Split with the system's own quoting rules.
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return std::nullopt;
  std::optional<std::string> first;
  if (count > 0 && argv[0] != nullptr) first = utf16_to_utf8_lossy(std::wstring_view(argv[0]));
  ::LocalFree(argv);
  return first;
}

}  // namespace platform
