#pragma once
// A console that keeps the lines printed on standard output, installed as the process's console
// while it lives. For tests of the components that report progress as printed lines.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"

namespace platform::testing_support {

class CapturingConsole final : public platform::Console {
 public:
  CapturingConsole() { platform::console().install(this); }
  ~CapturingConsole() override { platform::console().install(nullptr); }
  CapturingConsole(const CapturingConsole&) = delete;
  CapturingConsole& operator=(const CapturingConsole&) = delete;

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
    std::vector<std::string> out(lines_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                 lines_.end());
    taken_ = lines_.size();
    return out;
  }

 private:
  mutable std::mutex mutex_;  // guards lines_ and taken_
  std::vector<std::string> lines_;
  size_t taken_ = 0;
};

}  // namespace platform::testing_support
