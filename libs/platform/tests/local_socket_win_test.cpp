// The named-pipe listener with a CreateFileW client, as a companion opens the pipe: lines both
// ways, a client's close, broken pipes, the claim on the name, a client that leaves early.

#include "platform/local_socket.hpp"

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "platform/testing/strict_named_pipes.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

class LocalSocketWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pipe names are shared by the whole machine. The process id separates test programs that run
    // at once, and the counter separates tests within one: process 1234 gets skyloom-test-1234-0,
    // then skyloom-test-1234-1.
    static std::atomic<int> counter{0};
    path_ = "\\\\.\\pipe\\skyloom-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    // The work guard keeps run() from returning while nothing has been spawned yet; without it the
    // thread could end before the first accept.
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    // stop() makes run() return even with operations still pending. The join must follow, because
    // destroying a joinable std::thread terminates the program.
    io_.stop();
    thread_.join();
  }

  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }
  // Closes the listener on the I/O thread, where its operations run, and waits for that.
  void close_listener(LocalListener& listener) {
    std::promise<void> closed;
    asio::post(io_, [&] {
      listener.close();
      closed.set_value();
    });
    closed.get_future().wait();
  }

  HANDLE open_client() {
    std::wstring wide(path_.begin(), path_.end());
    return ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  }
  // A client that opens the pipe as a companion does, and the listener's connection to it (none
  // when the accept failed or did not come).
  struct Accepted {
    HANDLE client = INVALID_HANDLE_VALUE;
    std::optional<LocalConnection> connection;
  };
  Accepted connect_client(LocalListener& listener) {
    auto accepted = spawn(listener.accept());
    Accepted out;
    out.client = open_client();
    if (out.client == INVALID_HANDLE_VALUE || accepted.wait_for(10s) != std::future_status::ready)
      return out;
    if (auto connection = accepted.get()) out.connection = std::move(*connection);
    return out;
  }
  static bool client_write(HANDLE h, std::string_view bytes) {
    DWORD n = 0;
    return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
           n == bytes.size();
  }
  static std::string client_read(HANDLE h) {
    char buf[256];
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) return {};
    return std::string(buf, n);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
  std::string path_;
};

TEST_F(LocalSocketWin, CarriesLinesBothWaysAndSeesTheClientClose) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener) << listener.error().text;
  auto [client, connection] = connect_client(**listener);
  ASSERT_TRUE(connection);

  ASSERT_TRUE(client_write(client, "\"Ping\"\n"));
  std::vector<uint8_t> buffer(1024);
  auto n = spawn(connection->reader->read_some(buffer)).get();
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + *n), "\"Ping\"\n");

  const std::string line = "\"Pong\"\n";
  auto written = spawn(connection->writer->write_all(
                           {reinterpret_cast<const uint8_t*>(line.data()), line.size()}, 5s))
                     .get();
  EXPECT_TRUE(written) << written.error().text;
  EXPECT_EQ(client_read(client), line);

  // The client closes: a clean end for the reader (the pipe reports it broken), and a broken
  // pipe for the writer, which removes the client.
  ::CloseHandle(client);
  n = spawn(connection->reader->read_some(buffer)).get();
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 0u);
  written = spawn(connection->writer->write_all(
                      {reinterpret_cast<const uint8_t*>(line.data()), line.size()}, 5s))
                .get();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is_broken_pipe()) << written.error().text;

  // The next client gets the next instance.
  auto next = spawn((*listener)->accept());
  HANDLE second = open_client();
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << ::GetLastError();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(next.get());
  ::CloseHandle(second);
  (*listener)->close();
  EXPECT_FALSE(local_sockets_leave_files());
}

TEST_F(LocalSocketWin, ANameThatAnotherProcessHoldsIsRefused) {
  testing::StrictNamedPipes strict;
  // An instance that is not the listener's, as another process would make it.
  std::wstring wide(path_.begin(), path_.end());
  HANDLE foreign = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                      PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(foreign, INVALID_HANDLE_VALUE) << ::GetLastError();
  auto refused = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("(os error 5)"), std::string::npos) << refused.error().text;
  ::CloseHandle(foreign);
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  EXPECT_TRUE(listener) << listener.error().text;
}

// After a listener has gone, its clients keep their instances; a new listener next to them
// must not claim the name again.
TEST_F(LocalSocketWin, ANewListenerStartsBesideTheClientsOfTheOld) {
  testing::StrictNamedPipes strict;
  auto old = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(old) << old.error().text;
  auto [client, connection] = connect_client(**old);
  ASSERT_TRUE(connection);
  close_listener(**old);

  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener) << listener.error().text;
  auto next = connect_client(**listener);
  EXPECT_TRUE(next.connection);
  // The old client still talks to its reader.
  ASSERT_TRUE(client_write(client, "\"Ping\"\n"));
  std::vector<uint8_t> buffer(64);
  auto n = spawn(connection->reader->read_some(buffer)).get();
  ASSERT_TRUE(n) << n.error().text;
  EXPECT_EQ(*n, 7u);
  ::CloseHandle(client);
  ::CloseHandle(next.client);
  close_listener(**listener);
}

// Read back from a client's handle: full access for the system account, the administrators and
// the current user, nothing for anyone else.
TEST_F(LocalSocketWin, ThePipeAdmitsTheUserTheSystemAndTheAdministrators) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener) << listener.error().text;
  auto [client, connection] = connect_client(**listener);
  ASSERT_TRUE(connection);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  uint8_t user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
  ::CloseHandle(token);
  PSID own = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;

  std::vector<std::string> admitted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Full access: generic, or mapped to the pipe's own rights (as Windows stores it).
    EXPECT_TRUE((allowed->Mask & GENERIC_ALL) ||
                (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)
        << std::hex << allowed->Mask;
    PSID sid = &allowed->SidStart;
    if (::IsWellKnownSid(sid, WinLocalSystemSid)) {
      admitted.push_back("system");
    } else if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      admitted.push_back("administrators");
    } else if (::EqualSid(sid, own)) {
      admitted.push_back("user");
    } else {
      admitted.push_back("another");
    }
  }
  ::LocalFree(descriptor);
  EXPECT_EQ(admitted, (std::vector<std::string>{"system", "administrators", "user"}));
  ::CloseHandle(client);
  close_listener(**listener);
}

TEST_F(LocalSocketWin, AClientThatLeavesBeforeTheAcceptCostsOnlyItsInstance) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener);
  // No accept is pending yet, so this open succeeds only because listen() has already created an
  // instance.
  HANDLE early = open_client();
  ASSERT_NE(early, INVALID_HANDLE_VALUE) << ::GetLastError();
  ::CloseHandle(early);
  auto gone = spawn((*listener)->accept()).get();
  // Both outcomes are allowed: a connection whose client is already gone, or an error. The error
  // must not be a broken pipe, and the next accept must still serve a new client.
  if (!gone) {
    EXPECT_FALSE(gone.error().is_broken_pipe()) << gone.error().text;
  }
  auto accepted = spawn((*listener)->accept());
  HANDLE client = open_client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
  ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(accepted.get());
  ::CloseHandle(client);
}

TEST_F(LocalSocketWin, PendingAcceptEndsWhenTheListenerCloses) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener);
  auto accepted = spawn((*listener)->accept());
  // Gives the accept time to be pending, so that the close has something to end.
  std::this_thread::sleep_for(50ms);
  // The close is posted so that it runs on the io_context's single thread, where the accept runs
  // too, and the two cannot overlap.
  asio::post(io_, [&] { (*listener)->close(); });
  ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
  auto outcome = accepted.get();
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().is_broken_pipe());
}

}  // namespace
}  // namespace platform
