#include "platform/error.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/backtrace.hpp"

namespace platform {
namespace {

std::atomic<bool> g_backtraces{false};

std::string_view trim_end(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The first line gets no indent because the caller has already placed it: "a\nb" with four spaces
// gives "a", then "    b".
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (start > 0) out.append(indent);
    out.append(text.substr(start, end == std::string_view::npos ? end : end - start + 1));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

void enable_failure_backtraces() {
  // Read once, at start-up; a set switch is respected, an unset one is turned on.
  const char* env = std::getenv("SKYLOOM_BACKTRACE");
  g_backtraces.store(env == nullptr || std::string_view(env) != "0", std::memory_order_release);
}

bool failure_backtraces_enabled() { return g_backtraces.load(std::memory_order_acquire); }

void set_failure_backtraces(bool on) { g_backtraces.store(on, std::memory_order_release); }

std::string capture_failure_backtrace() {
  // Skipping 2 hides this function and its caller, Error::make or the Panic constructor, unless
  // they are inlined.
  return failure_backtraces_enabled() ? capture_backtrace(2) : std::string();
}

Error Error::make(std::string message, std::vector<std::string> causes) {
  return Error{std::move(message), std::move(causes), capture_failure_backtrace()};
}

std::string Error::debug_text() const {
  std::string out = message;
  if (causes.size() == 1) {
    out.append("\n\nCaused by:\n    ");
    append_indented(out, causes[0], "    ");
  } else if (causes.size() > 1) {
    out.append("\n\nCaused by:");
    for (size_t i = 0; i < causes.size(); ++i) {
      std::string number = std::to_string(i);
      // Right-aligns the number to five columns; with ": " that makes seven, the indent used for
      // further lines.
      out.append("\n").append(number.size() < 5 ? 5 - number.size() : 0, ' ').append(number);
      out.append(": ");
      append_indented(out, causes[i], "       ");
    }
  }
  std::string_view trace = trim_end(backtrace);
  if (!trace.empty()) out.append("\n\nStack backtrace:\n").append(trace);
  return out;
}

Panic::Panic(std::string message)
    : message_(std::move(message)), backtrace_(capture_failure_backtrace()) {}

std::optional<std::string> failure_text(std::exception_ptr failure,
                                        PanicBacktrace backtrace) noexcept {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& panic) {
    try {
      std::string text = panic.message();
      if (backtrace == PanicBacktrace::kAdd && !panic.backtrace().empty())
        text.append("\n").append(panic.backtrace());
      return text;
    } catch (...) {
    }
  } catch (const std::exception& e) {
    try {
      return std::string(e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::string failure_line(std::string_view what, std::exception_ptr failure) {
  std::string line(what);
  line.append(" failed");
  if (std::optional<std::string> text = failure_text(failure)) line.append(": ").append(*text);
  return line;
}

}  // namespace platform
