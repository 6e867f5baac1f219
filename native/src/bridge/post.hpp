#pragma once
// The one road by which results and stream items reach the UI: a message posted to a Dart port
// as external typed data that the UI runtime frees through our finaliser.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "bridge/buffer.hpp"
#include "skyloom_core.h"

namespace skyloom::bridge {

// The log target of the bridge's own records.
inline constexpr std::string_view kBridgeTarget = "skyloom_core::bridge";

enum class MessageKind : uint8_t {
  ResultOk = 0,
  ResultError = 1,
  StreamClosed = 2,
  CallPanicked = 3
};

inline constexpr std::string_view kPostFailedWarning =
    "Fail to post message to Dart. (If happen during Flutter hot restart, this may not be a "
    "problem.)";

// The post-function slot; nullptr empties it. Read and written atomically from any thread.
void store_post_function(Dart_PostCObject_Type post) noexcept;

// Hands the bytes to the stored post function. True when the UI runtime took them; otherwise
// (no function stored, or it refused) the bytes are freed here and false is returned.
bool post_message(int64_t port, HeapBytes message) noexcept;

// Posts a finished call's result; a message that cannot be posted is dropped with the warning,
// in the log when it takes warnings of the bridge, else on standard output. True when posted.
bool post_task_result(HeapBytes message, int64_t port) noexcept;

// The text of a failure: its message (or a placeholder), then its backtrace when one was
// captured; always valid UTF-8.
std::string failure_text(std::exception_ptr failure);

// Kind byte CallPanicked, then the text as a wire string.
HeapBytes call_panicked_message(std::string_view text);

void report_call_panic(int64_t port, std::exception_ptr failure) noexcept;
void report_call_panic(int64_t port, std::string_view text) noexcept;

// Each call hands out the shutdown callback and counts one more owner; once every handed-out
// callback has run, posts succeed without reaching anyone and their bytes are freed.
SkyShutdownCallback new_shutdown_callback() noexcept;

}  // namespace skyloom::bridge
