#include "platform/console.hpp"

#include <mutex>
#include <string>

#include "win/win32.hpp"

namespace platform {
namespace {

// Writes the bytes as they are (UTF-8, LF only) to the standard output handle, bypassing the C
// runtime's text mode, which would turn LF into CR LF.
class StdoutConsole final : public Console {
 public:
  void write_line(std::string_view line) override {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line).push_back('\n');
    std::lock_guard lock(mutex_);
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // a GUI process has no stdout
    const char* p = out.data();
    DWORD left = static_cast<DWORD>(out.size());
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteFile(h, p, left, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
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
