/*
 * Writes whole lines to standard output, descriptor 1, through a process-wide console slot; the
 * text and its newline are joined first, then written under a mutex.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/interrupted.hpp"

namespace platform {
namespace {

class StdoutConsole final : public Console {
 public:
  void write_line(std::string_view line) override {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line).push_back('\n');
    std::lock_guard lock(mutex_);
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      ssize_t n = retry_on_interrupt([&] { return ::write(1, p, left); });
      // A write may take only part of the line, so the loop goes on from there; an error drops the
      // rest.
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  std::mutex mutex_;  // one line at a time
};

}  // namespace

FacilitySlot<Console>& console() {
  static auto* const slot = new FacilitySlot<Console>(*new StdoutConsole());
  return *slot;
}

}  // namespace platform
