#pragma once
// Failure values and panics shared by every library: a fallible call returns an Error; a broken
// invariant throws Panic, which the bridge reports as a panicked call.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Backtrace capture for panics and errors. Off until enable_failure_backtraces() runs (the
// application start does that); then on unless SKYLOOM_BACKTRACE is set to "0". The switch is an
// in-process flag: the environment is never changed while threads may read it.
void enable_failure_backtraces();
bool failure_backtraces_enabled();
// Sets the switch directly; tests that share one process put it back with this.
void set_failure_backtraces(bool on);

// The text of a backtrace taken here when capture is on; empty otherwise.
std::string capture_failure_backtrace();

// An error that a fallible call returns: a message, the chain of its causes and the backtrace
// captured when it was made.
struct Error {
  std::string message;
  std::vector<std::string> causes;
  std::string backtrace;

  [[nodiscard]] static Error make(std::string message, std::vector<std::string> causes = {});

  // The message, then "Caused by:" and the causes, then the backtrace under "Stack backtrace:".
  std::string debug_text() const;
};

// A broken invariant. The backtrace is captured where it is thrown, when capture is on.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::string& backtrace() const { return backtrace_; }

 private:
  std::string message_;
  std::string backtrace_;
};

// Whether failure_text adds the backtrace that a Panic captured.
enum class PanicBacktrace : bool { kLeave, kAdd };

// The text that a caught failure carries: what() of a std::exception, for a Panic with kAdd and a
// captured backtrace followed by that backtrace on the next line. None for a null pointer, for a
// throw of anything else, and when no memory is left for the text.
[[nodiscard]] std::optional<std::string> failure_text(
    std::exception_ptr failure, PanicBacktrace backtrace = PanicBacktrace::kLeave) noexcept;

// "<what> failed: <text>", or "<what> failed" when the failure carries no text: how the end of a
// task that threw is logged.
[[nodiscard]] std::string failure_line(std::string_view what, std::exception_ptr failure);

}  // namespace platform
