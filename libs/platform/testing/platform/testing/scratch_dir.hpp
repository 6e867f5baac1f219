/*
 * Creates a directory under the test framework's temporary folder and deletes the whole tree on
 * destruction. The process id and a counter in the name keep parallel test processes and several
 * instances in one process apart.
 */
#pragma once
// A fresh folder for one test, removed with everything in it at the end.

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace platform::testing_support {

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = join_path(::testing::TempDir(), "skyloom-" + std::to_string(current_process_id()) +
                                                "-" + std::to_string(counter++));
    // Process ids are reused, so an earlier run may have left a folder of this name.
    std::filesystem::remove_all(std::filesystem::u8path(path_));
    EXPECT_TRUE(file_system().get().create_directories(path_)) << path_;
  }
  ~ScratchDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return join_path(path_, name); }

 private:
  std::string path_;
};

}  // namespace platform::testing_support
