// The socket service on the named pipe, with pipe instances made as Windows makes them (wine does
// not refuse a claim on a name that is held): a restart while a companion stays connected.

#include "api/services/socket_service.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bridge/post.hpp"
#include "bridge/runtime.hpp"
#include "platform/testing/strict_named_pipes.hpp"
#include "post_recorder.hpp"

namespace skyloom::api {
namespace {

using post_recorder::Bytes;
using post_recorder::next_message;

HANDLE open_pipe() {
  for (int attempt = 0; attempt < 500; ++attempt) {
    HANDLE h = ::CreateFileW(LR"(\\.\pipe\skyloom.sock)", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not listening yet
  }
  return INVALID_HANDLE_VALUE;
}

const Bytes kConnected = {0x00, 0x02, 0x00, 0x00, 0x00};

Bytes error_item(const std::string& text) {
  Bytes out = {0x01};
  uint32_t n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(SocketServiceWin, ARestartWithAClientConnectedListens) {
  platform::testing::StrictNamedPipes strict;
  bridge::store_post_function(&post_recorder::record_post);
  const int64_t port = post_recorder::new_port();
  SocketService service;
  service.client_messages(bridge::EventSink::on_port(port));
  ASSERT_TRUE(service.start_server());
  HANDLE first = open_pipe();
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_EQ(next_message(port), kConnected);

  // The first loop's reader keeps its instance; the new loop listens beside it.
  ASSERT_TRUE(service.start_server());
  EXPECT_EQ(next_message(port), error_item("Server shutdown"));
  // A client may still find the instance that the old listener is closing: it tries again.
  HANDLE second = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5 && second == INVALID_HANDLE_VALUE; ++attempt) {
    second = open_pipe();
    ASSERT_NE(second, INVALID_HANDLE_VALUE) << ::GetLastError();
    auto seen = next_message(port, std::chrono::milliseconds(500));
    if (seen == kConnected) break;
    EXPECT_FALSE(seen) << std::string(seen->begin() + 5, seen->end());  // a listener's failure
    ::CloseHandle(second);
    second = INVALID_HANDLE_VALUE;
  }
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  auto runtime = bridge::bridge_runtime().bridge_async_runtime.executor_for(&service);
  auto sent = asio::co_spawn(runtime, service.send_event(ServerMessage{ServerMessage::Ping{}}),
                             asio::use_future)
                  .get();
  EXPECT_TRUE(sent);
  char buf[64];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(second, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "\"Ping\"\n");

  service.stop_server();
  ::CloseHandle(first);
  ::CloseHandle(second);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the readers see their ends
}

}  // namespace
}  // namespace skyloom::api
