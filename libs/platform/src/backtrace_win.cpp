/*
 * Walks the current stack and prints each frame as a module's file name plus an offset, e.g. "0:
 * app.exe+0x1a2b", numbered from the first frame after the skipped ones.
 */
#include "platform/backtrace.hpp"

#include <cstdio>
#include <string>

#include "win/win32.hpp"

namespace platform {

// Addresses relative to the module that holds them, so a trace can be resolved offline against
// the matching build.
std::string capture_backtrace(int skip) {
  void* frames[62];
  USHORT count = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(frames[i]), &module);
    wchar_t path[MAX_PATH] = {};
    std::string name = "?";
    // Stays 0 when no module holds the address; the name is then "?" and the offset below is the
    // whole address. A path cut short returns MAX_PATH, so the check below also leaves "?" for it.
    DWORD length = module ? ::GetModuleFileNameW(module, path, MAX_PATH) : 0;
    if (length > 0 && length < MAX_PATH) {
      std::wstring_view p(path, length);
      size_t slash = p.find_last_of(L"\\/");
      name = utf16_to_utf8_lossy(p.substr(slash == std::wstring_view::npos ? 0 : slash + 1));
    }
    char line[64];
    std::snprintf(line, sizeof line, "+0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) -
                                                  reinterpret_cast<uintptr_t>(module)));
    out.append(std::to_string(i)).append(": ").append(name).append(line).append("\n");
  }
  return out;
}

}  // namespace platform
