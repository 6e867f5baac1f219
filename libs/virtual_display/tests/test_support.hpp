#pragma once
// Fixtures of the virtual-display tests: a console that keeps the printed lines, and the
// roaming folder pointed into a scratch folder.

#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/testing/capturing_console.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vdisplay::testing_support {

using platform::testing_support::ScratchDir;

using platform::testing_support::CapturingConsole;

// APPDATA pointed at a folder of the scratch folder, so storage.yml lands in
// <dir>/Roaming/skyloom/config.
inline std::string use_roaming_folder(const ScratchDir& dir) {
  std::string roaming = dir / "Roaming";
#if defined(_WIN32)
  _putenv_s("APPDATA", roaming.c_str());
#else
  ::setenv("APPDATA", roaming.c_str(), 1);
#endif
  return platform::join_path(platform::join_path(platform::join_path(roaming, "skyloom"), "config"),
                             "storage.yml");
}

// APPDATA emptied, which counts as unset: the system's roaming folder is asked for.
inline void clear_appdata() {
#if defined(_WIN32)
  _putenv_s("APPDATA", "");
#else
  ::unsetenv("APPDATA");
#endif
}

inline std::string read_text(const std::string& path) {
  auto text = platform::file_system().get().read_file(path);
  return text ? *text : std::string("<unreadable>");
}

}  // namespace vdisplay::testing_support
