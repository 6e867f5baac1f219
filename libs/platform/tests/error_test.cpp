/*
 * Checks how failures turn into text, from an Error with its causes to a caught exception of any
 * type. Whether new failures capture a backtrace is a process-wide switch, so each test that turns
 * it on turns it off again.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform {
namespace {

// A single cause has no number and its further lines are indented by 4; several causes are
// numbered from 0 and further lines are indented by 7, to line up after "1: ". Newlines at the end
// of a backtrace are dropped.
TEST(ErrorText, LaysOutCausesAndBacktrace) {
  const struct {
    Error error;
    std::string_view text;
  } cases[] = {
      {{"plain", {}, ""}, "plain"},
      {{"top", {"inner"}, ""}, "top\n\nCaused by:\n    inner"},
      {{"top", {"two\nlines"}, ""}, "top\n\nCaused by:\n    two\n    lines"},
      {{"top", {"a", "b\nc"}, ""}, "top\n\nCaused by:\n    0: a\n    1: b\n       c"},
      {{"top", {}, "0: frame\n\n"}, "top\n\nStack backtrace:\n0: frame"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_text(), c.text);
}

TEST(FailureBacktraces, AreCapturedOnlyAfterTheySwitchOn) {
  EXPECT_FALSE(failure_backtraces_enabled());
  EXPECT_TRUE(Panic("before").backtrace().empty());
  EXPECT_TRUE(Error::make("before").backtrace.empty());
  enable_failure_backtraces();  // SKYLOOM_BACKTRACE is unset in the test environment
  EXPECT_TRUE(failure_backtraces_enabled());
  Panic after("after");
  EXPECT_EQ(after.message(), "after");
  EXPECT_FALSE(after.backtrace().empty());
  set_failure_backtraces(false);
  EXPECT_TRUE(Panic("off again").backtrace().empty());
}

// The trace is taken when the Panic is made, so it outlives switching captures off.
TEST(FailureText, SaysWhatACaughtFailureCarries) {
  set_failure_backtraces(true);
  auto panic = std::make_exception_ptr(Panic("broken"));
  set_failure_backtraces(false);
  const std::string trace = [&] {
    try {
      std::rethrow_exception(panic);
    } catch (const Panic& p) {
      return p.backtrace();
    }
  }();
  ASSERT_FALSE(trace.empty());
  const struct {
    std::exception_ptr failure;
    PanicBacktrace backtrace;
    std::optional<std::string> text;
    std::string line;
  } cases[] = {
      {nullptr, PanicBacktrace::kAdd, std::nullopt, "task failed"},
      {std::make_exception_ptr(std::runtime_error("boom")), PanicBacktrace::kAdd, "boom",
       "task failed: boom"},
      {std::make_exception_ptr(42), PanicBacktrace::kAdd, std::nullopt, "task failed"},
      {panic, PanicBacktrace::kLeave, "broken", "task failed: broken"},
      {panic, PanicBacktrace::kAdd, "broken\n" + trace, "task failed: broken"},
  };
  // Only the full text can carry a trace, the one-line form never does; the thrown 42 has no
  // message, so its line ends at "failed".
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(c.failure, c.backtrace), c.text) << c.line;
    EXPECT_EQ(failure_line("task", c.failure), c.line);
  }
}

}  // namespace
}  // namespace platform
