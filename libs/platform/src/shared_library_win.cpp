/*
 * Loads a library from a UTF-8 path and looks up its exports; a failed load returns an error text.
 */
#include "platform/shared_library.hpp"

#include "platform/os_error.hpp"
#include "win/win32.hpp"

namespace platform {

tl::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& path) {
  auto wide = to_wide(path);
  if (!wide) return tl::unexpected(std::string("library path is not valid UTF-8"));
  HMODULE module = ::LoadLibraryW(wide->c_str());
  // The error code is read first, before another call can overwrite it.
  if (!module) return tl::unexpected(os_error_text(static_cast<int>(::GetLastError())));
  return SharedLibrary(module);
}

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
