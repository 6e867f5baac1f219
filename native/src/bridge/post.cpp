#include "bridge/post.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "bridge/wire.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/utf.hpp"

namespace skyloom::bridge {
namespace {

std::atomic<Dart_PostCObject_Type> g_post{nullptr};
std::atomic<int64_t> g_shutdown_owners{0};

// The post function once the UI runtime is gone. post_message recognises it and drops each
// message itself (so the handles a result carries are released too); should it still be called,
// it frees the bytes.
bool post_nowhere(Dart_Port, Dart_CObject* message) {
  if (message && message->type == Dart_CObject_kExternalTypedData) {
    auto& data = message->value.as_external_typed_data;
    if (data.callback) data.callback(nullptr, data.peer);
  }
  return true;
}

void shutdown_callback() {
  int64_t owners = g_shutdown_owners.load();
  while (owners > 0 && !g_shutdown_owners.compare_exchange_weak(owners, owners - 1)) {
  }
  if (owners == 1) g_post.store(&post_nowhere);
}

bool ui_runtime_gone() { return g_post.load() == &post_nowhere; }

void warn_post_failed() noexcept {
  try {
    if (logging::enabled(logging::Level::Warn, kBridgeTarget))
      logging::write(logging::Level::Warn, kBridgeTarget, kPostFailedWarning);
    else
      platform::print_line(kPostFailedWarning);
  } catch (...) {  // no memory even for the line: the message is dropped all the same
  }
}

}  // namespace

void store_post_function(Dart_PostCObject_Type post) noexcept { g_post.store(post); }

bool post_message(int64_t port, HeapBytes message) noexcept {
  Dart_PostCObject_Type post = g_post.load();
  if (!post || post == &post_nowhere) return false;  // `message` frees the bytes
  Dart_CObject object = {};
  if (message.empty()) {
    object.type = Dart_CObject_kTypedData;
    object.value.as_typed_data.type = Dart_TypedData_kUint8;
    object.value.as_typed_data.length = 0;
    object.value.as_typed_data.values = nullptr;
    return post(port, &object);
  }
  object.type = Dart_CObject_kExternalTypedData;
  auto& data = object.value.as_external_typed_data;
  data.type = Dart_TypedData_kUint8;
  data.length = static_cast<intptr_t>(message.size());
  data.data = message.data();
  data.peer = message.block();  // what the finaliser frees
  data.callback = &skyloom_rt_finalize_u8;
  if (!post(port, &object)) return false;
  message.release();  // the UI runtime frees it through the finaliser
  return true;
}

bool post_task_result(HeapBytes message, int64_t port) noexcept {
  if (post_message(port, std::move(message))) return true;
  if (!ui_runtime_gone()) warn_post_failed();  // after shutdown results vanish silently
  return false;
}

std::string failure_text(std::exception_ptr failure) {
  std::optional<std::string> text = platform::failure_text(failure, platform::PanicBacktrace::kAdd);
  return platform::make_valid_utf8(text ? *text : "call failed without a message");
}

HeapBytes call_panicked_message(std::string_view text) {
  WireWriter writer;
  writer.write_u8(static_cast<uint8_t>(MessageKind::CallPanicked));
  writer.write_string(text);
  return writer.finish();
}

void report_call_panic(int64_t port, std::exception_ptr failure) noexcept {
  try {
    report_call_panic(port, failure_text(failure));
  } catch (...) {
    warn_post_failed();  // no memory left even for the report
  }
}

void report_call_panic(int64_t port, std::string_view text) noexcept {
  try {
    post_task_result(call_panicked_message(platform::make_valid_utf8(text)), port);
  } catch (...) {
    warn_post_failed();
  }
}

SkyShutdownCallback new_shutdown_callback() noexcept {
  g_shutdown_owners.fetch_add(1);
  return &shutdown_callback;
}

}  // namespace skyloom::bridge

#include "bridge/guard.hpp"

namespace skyloom::bridge {

void report_uncaught(std::string_view where, std::exception_ptr failure) noexcept {
  try {
    std::string line = std::string(where) + " failed: " + failure_text(failure);
    if (logging::enabled(logging::Level::Error, kBridgeTarget))
      logging::write(logging::Level::Error, kBridgeTarget, line);
    else
      platform::print_line(line);
  } catch (...) {
  }
}

}  // namespace skyloom::bridge
