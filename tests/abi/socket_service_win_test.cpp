// The companion link through the DLL's exports against a client that opens the named pipe with
// CreateFileW, as a companion on Windows does: connect, lines both ways, the client's close.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr int32_t kClientMessages = 21, kNew = 23, kSendEvent = 24, kStartServer = 25,
                  kStopServer = 26;

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

Bytes call(int32_t id, uint64_t self, const Bytes& args = {}) {
  reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_retain_SocketService"))(self);
  return call_and_wait(id, cat({u64_bytes(self), args}));
}

HANDLE open_pipe() {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    HANDLE h = ::CreateFileW(LR"(\\.\pipe\skyloom.sock)", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not listening yet
  }
  return INVALID_HANDLE_VALUE;
}

TEST(SocketServiceWin, RelaysOverTheNamedPipe) {
  install_fake_dart();
  Bytes made = call_and_wait(kNew, {});
  ASSERT_EQ(made.size(), 13u);
  uint64_t self = read_u64(made, 1);
  int64_t port = new_port();
  ASSERT_EQ(call(kClientMessages, self, wire_text(std::to_string(port))), kOk);
  ASSERT_EQ(call(kStartServer, self), kOk);

  HANDLE pipe = open_pipe();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_EQ(next_message(port), cat({kOk, i32_bytes(2)}));  // Connected

  EXPECT_EQ(call(kSendEvent, self, cat({i32_bytes(6), wire_text("hi \"you\"")})), kOk);
  char buf[256];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(pipe, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "{\"ShowPopup\":\"hi \\\"you\\\"\"}\n");

  const std::string lines = "\"Pong\"\r\n{\"AddDisplay\":[1,2]}\n";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(pipe, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr));
  EXPECT_EQ(next_message(port), cat({kOk, i32_bytes(1)}));
  EXPECT_EQ(next_message(port), cat({kOk, i32_bytes(4), f32_bytes(1.0f), f32_bytes(2.0f)}));

  // A client's close breaks the pipe, which is the clean end of a pipe connection.
  ::CloseHandle(pipe);
  EXPECT_EQ(next_message(port), cat({kOk, i32_bytes(3)}));  // Disconnected

  // The next client finds the next instance; the broken one goes at the next message.
  HANDLE second = open_pipe();
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << ::GetLastError();
  EXPECT_EQ(next_message(port), cat({kOk, i32_bytes(2)}));
  EXPECT_EQ(call(kSendEvent, self, i32_bytes(0)), kOk);
  EXPECT_EQ(call(kSendEvent, self, i32_bytes(1)), kOk);
  std::string got;
  while (got.size() < 14 && ::ReadFile(second, buf, sizeof buf, &n, nullptr)) got.append(buf, n);
  EXPECT_EQ(got, "\"Ping\"\n\"Pong\"\n");

  EXPECT_EQ(call(kStopServer, self), kOk);
  EXPECT_EQ(next_message(port), cat({{0x01}, wire_text("Server shutdown")}));
  ::CloseHandle(second);
  EXPECT_EQ(next_message(port), cat({kOk, i32_bytes(3)}));
  reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_release_SocketService"))(self);
  EXPECT_EQ(next_message(port), Bytes{0x02});  // the last copy of the stream went
}

}  // namespace
}  // namespace fake_ui
