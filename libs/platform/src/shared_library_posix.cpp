/*
 * Loads a library with dlopen and looks up its symbols; a failed load returns an error text.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace platform {

tl::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& path) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    return tl::unexpected(std::string(error ? error : "dlopen failed"));
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
