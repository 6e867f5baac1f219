/*
 * Asks ntdll for the version of the running system, caps it at 6.2 when the application declares
 * no Windows 10 support, and maps the result to the text the plugin should answer.
 */
#include "true_version.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace glasses_sdk::testing {

std::string expected_version_text(bool declares_windows_10) {
  // The kernel's own query ignores the manifest and reports the true version.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!rtl_get_version || rtl_get_version(&info) != 0) return "RtlGetVersion failed";
  std::pair<DWORD, DWORD> version{info.dwMajorVersion, info.dwMinorVersion};
  // Pairs compare by major number first, then minor: 10.0 becomes 6.2 and gives Windows 8, while
  // 6.1 stays as it is.
  if (!declares_windows_10) version = std::min(version, std::pair<DWORD, DWORD>{6, 2});
  if (version >= std::pair<DWORD, DWORD>{10, 0}) return "Windows 10+";
  if (version >= std::pair<DWORD, DWORD>{6, 2}) return "Windows 8";
  if (version >= std::pair<DWORD, DWORD>{6, 1}) return "Windows 7";
  return "Windows ";
}

}  // namespace glasses_sdk::testing
