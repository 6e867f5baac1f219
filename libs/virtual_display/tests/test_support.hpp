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
#include "platform/testing/scratch_dir.hpp"

namespace vdisplay::testing_support {

using platform::testing_support::ScratchDir;

// Keeps the lines printed on standard output; installed while alive.
class CapturingConsole final : public platform::Console {
 public:
  CapturingConsole() { platform::console().install(this); }
  ~CapturingConsole() override { platform::console().install(nullptr); }

  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines printed since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(lines_.begin() + static_cast<long>(taken_), lines_.end());
    taken_ = lines_.size();
    return out;
  }

 private:
  mutable std::mutex mutex_;  // guards lines_ and taken_
  std::vector<std::string> lines_;
  size_t taken_ = 0;
};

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

inline std::string read_text(const std::string& path) {
  auto text = platform::file_system().get().read_file(path);
  return text ? *text : std::string("<unreadable>");
}

}  // namespace vdisplay::testing_support
