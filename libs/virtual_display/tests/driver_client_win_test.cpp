// The driver client's named-pipe road against an in-process pipe server that plays the driver.
// Texts are checked for their structure and the " (os error N)" suffix; the system's wording is
// not (wine words its messages its own way).

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "run_on.hpp"
#include "virtual_display/driver_client.hpp"

namespace vdisplay {
namespace {

using namespace std::chrono_literals;

// The process id keeps test runs at the same time off each other's pipes, and the suffix separates
// the tests within one run.
std::string unique_name(const char* what) {
  return "skyloom-test-" + std::to_string(::GetCurrentProcessId()) + "-" + what;
}

bool ends_with_os_error(const std::string& text) {
  // The searched text is 11 characters long, so at + 11 is the first digit. In " (os error 2)"
  // that is index 11 and the closing bracket is index 12, the last one. The final condition
  // refuses a suffix with no digits at all.
  size_t at = text.rfind(" (os error ");
  return at != std::string::npos && text.back() == ')' &&
         text.find_first_not_of("0123456789", at + 11) == text.size() - 1 &&
         at + 11 < text.size() - 1;
}

using testing_support::run_on;

std::wstring pipe_path(const std::string& name) {
  return L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
}

// One pipe instance in byte mode, served on a thread of its own.
class PipeDriver {
 public:
  explicit PipeDriver(const std::string& name) {
    pipe_ = ::CreateNamedPipeW(pipe_path(name).c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                               nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
  }
  ~PipeDriver() {
    if (thread_.joinable()) thread_.join();
    close();
  }
  void serve(std::function<void(PipeDriver&)> script) {
    thread_ = std::thread([this, script] {
      if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      script(*this);
    });
  }
  // The next message, without its end byte; empty at the end of the pipe.
  std::string read_message() {
    std::string out;
    char c;
    DWORD n = 0;
    while (::ReadFile(pipe_, &c, 1, &n, nullptr) && n == 1) {
      if (c == kMessageEnd) return out;
      out.push_back(c);
    }
    return out;
  }
  void write(std::string_view bytes) {
    DWORD n = 0;
    ::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::FlushFileBuffers(pipe_);
  }
  void answer_state() { write(std::string(R"({"State":[]})") + kMessageEnd); }
  // Drops the client and takes the next one.
  void reconnect() {
    ::DisconnectNamedPipe(pipe_);
    if (!::ConnectNamedPipe(pipe_, nullptr)) {
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }
  }
  void close() {
    if (pipe_ == INVALID_HANDLE_VALUE) return;
    ::DisconnectNamedPipe(pipe_);
    ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

TEST(DriverPipe, AnAbsentDriverFailsWithTheSystemsError) {
  asio::io_context io;
  auto client = run_on(io, DriverClient::connect(io.get_executor(), unique_name("absent"), 1s));
  ASSERT_FALSE(client);
  const std::string prefix = "Failed to connect to driver: Failed to open pipe: ";
  EXPECT_EQ(client.error().rfind(prefix, 0), 0u) << client.error();
  EXPECT_TRUE(ends_with_os_error(client.error())) << client.error();
  // Nobody created this pipe, so Windows reports error 2, file not found.
  EXPECT_NE(client.error().find(" (os error 2)"), std::string::npos) << client.error();
}

TEST(DriverPipe, ConnectsNotifiesAndSeesTheDriverGo) {
  std::string name = unique_name("served");
  PipeDriver driver(name);
  std::string state_request, notify;
  std::atomic<bool> notified{false};
  driver.serve([&](PipeDriver& d) {
    state_request = d.read_message();
    // A Changed event first, then the answer cut inside its key.
    d.write(std::string(R"({"Changed":[]})") + kMessageEnd + R"({"Sta)");
    // The first piece has already been read by now, so the client must hold the unfinished text
    // until the rest arrives.
    std::this_thread::sleep_for(20ms);
    d.write(std::string(R"(te":[{"id":2,"name":"w","enabled":true,"modes":[]}]})") + kMessageEnd);
    notify = d.read_message();
    // Set before the close, so once the client sees the pipe end, both this flag and the message
    // text are in place.
    notified = true;
    d.close();  // the driver goes away
  });
  asio::io_context io;
  auto client = run_on(io, DriverClient::connect(io.get_executor(), name, 5s));
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(state_request, "\"State\"");
  ASSERT_EQ(client->monitors().size(), 1u);
  // The monitor comes from the State answer; the empty Changed event ahead of it must not be taken
  // for that answer.
  EXPECT_EQ(client->monitors()[0], (DriverMonitor{2, "w", true, {}}));
  ASSERT_TRUE(run_on(io, client->notify()));
  while (!client->reader_ended()) io.run_one_for(10ms);
  EXPECT_TRUE(notified);
  EXPECT_EQ(notify, R"({"Notify":[{"id":2,"name":"w","enabled":true,"modes":[]}]})");
  auto sent = run_on(io, client->notify());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind("Failed to send message: ", 0), 0u) << sent.error();
  EXPECT_TRUE(ends_with_os_error(sent.error())) << sent.error();
}

TEST(DriverPipe, ADriverThatClosesBeforeAnsweringEndsTheAttempt) {
  std::string name = unique_name("closing");
  PipeDriver driver(name);
  driver.serve([](PipeDriver& d) {
    d.read_message();
    // The request is read first, so the attempt fails while it waits for the answer and not while
    // it connects or sends.
    d.close();
  });
  asio::io_context io;
  auto client = run_on(io, DriverClient::connect(io.get_executor(), name, 5s));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(),
            "Failed to request state: Failed to receive message (pipe broken): Pipe closed");
}

TEST(DriverPipe, ASilentDriverRunsOutOfTime) {
  std::string name = unique_name("silent");
  PipeDriver driver(name);
  // The script ends but the pipe stays open until the destructor, so the client meets silence, not
  // a closed pipe, and its 300 ms limit decides.
  driver.serve([](PipeDriver& d) { d.read_message(); });
  asio::io_context io;
  auto client = run_on(io, DriverClient::connect(io.get_executor(), name, 300ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "Failed to request state: Did not get a response in time (300ms)");
}

// The pipe's one instance is taken by another client: the open waits for it to be free and
// opens again, within the limit; a pipe that stays busy fails with the system's busy error.
TEST(DriverPipe, WaitsForABusyPipeWithinTheLimit) {
  std::string name = unique_name("busy");
  PipeDriver driver(name);
  std::atomic<bool> freed{false};
  driver.serve([&](PipeDriver& d) {
    std::this_thread::sleep_for(300ms);
    freed = true;
    d.reconnect();
    d.read_message();
    d.answer_state();
    d.read_message();  // until the client goes
  });
  HANDLE other = ::CreateFileW(pipe_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  asio::io_context io;
  auto busy = run_on(io, DriverClient::connect(io.get_executor(), name, 50ms));
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().find(" (os error 231)"), std::string::npos) << busy.error();
  EXPECT_FALSE(freed);
  auto client = run_on(io, DriverClient::connect(io.get_executor(), name, 5s));
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(freed);
  ::CloseHandle(other);
}

// A driver that takes State and then reads nothing more: a notify of 1 MiB fills the pipe's
// buffer. Past the limit the write gives up and the pipe is closed.
TEST(DriverPipe, AWriteThatOutlastsTheLimitClosesThePipe) {
  std::string name = unique_name("stalled");
  PipeDriver driver(name);
  std::atomic<bool> done{false};
  driver.serve([&](PipeDriver& d) {
    d.read_message();
    d.answer_state();
    while (!done) std::this_thread::sleep_for(10ms);
  });
  asio::io_context io;
  auto client = run_on(io, DriverClient::connect(io.get_executor(), name, 300ms));
  ASSERT_TRUE(client) << client.error();
  client->monitors().push_back(DriverMonitor{2, std::string(1 << 20, 'n'), true, {}});
  auto start = std::chrono::steady_clock::now();
  auto sent = run_on(io, client->notify());
  done = true;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Failed to send message: Did not finish writing in time (300ms)");
  EXPECT_FALSE(client->connected());
}

}  // namespace
}  // namespace vdisplay
