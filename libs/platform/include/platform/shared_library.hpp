#pragma once
// Loads a shared library and looks its exports up, as the UI does with skyloom_core.

#include <string>

#include <tl/expected.hpp>

namespace platform {

class SharedLibrary {
 public:
  // The library stays loaded for the rest of the process: its threads may still run.
  [[nodiscard]] static tl::expected<SharedLibrary, std::string> open(const std::string& path);

  void* symbol(const char* name) const;  // nullptr when not exported

  template <class Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
