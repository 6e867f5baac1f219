// The client's stream to a local socket: it trusts only a socket in a private folder of this user
// that a process of this user serves, waits a bounded time for a full backlog, and is not
// inherited by launched programs.

#include "platform/local_stream.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <asio/io_context.hpp>

#include "platform/socket_folder.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::ScratchDir;

constexpr uid_t kOtherUser = 65534;

int bound_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

// A socket folder of this test's own, made as the server makes it.
class LocalStreamTest : public ::testing::Test {
 protected:
  LocalStreamTest() {
    ::setenv("SKYLOOM_SOCKET_DIR", folder_.c_str(), 1);
    EXPECT_TRUE(prepare_socket_folder());
  }

  tl::expected<LocalStream, IoError> connect(std::chrono::milliseconds busy_wait = 0ms) {
    return connect_local_stream(io_.get_executor(), "peer", busy_wait);
  }
  std::string socket() const { return folder_ + "/peer"; }

  ScratchDir dir_;
  std::string folder_ = dir_ / "sockets";
  asio::io_context io_;
};

TEST_F(LocalStreamTest, OpensAStreamThatLaunchedProgramsDoNotInherit) {
  int listener = bound_socket(socket());
  ASSERT_EQ(::listen(listener, 4), 0);
  auto stream = connect();
  ASSERT_TRUE(stream) << stream.error().text();
  int flags = ::fcntl(stream->native_handle(), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC) << flags;
  ::close(listener);
}

TEST_F(LocalStreamTest, RefusesASocketInAFolderThatIsNotPrivatelyOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  int listener = bound_socket(socket());
  ASSERT_EQ(::listen(listener, 4), 0);
  std::string link = dir_ / "link";
  ASSERT_EQ(::symlink(folder_.c_str(), link.c_str()), 0);
  const struct {
    const char* what;
    std::function<void()> spoil, mend;
    std::string folder, text;
  } cases[] = {
      {"another owner", [&] { ::chown(folder_.c_str(), kOtherUser, kOtherUser); },
       [&] { ::chown(folder_.c_str(), 0, 0); }, folder_, folder_ + " belongs to another user"},
      {"open to others", [&] { ::chmod(folder_.c_str(), 0755); },
       [&] { ::chmod(folder_.c_str(), 0700); }, folder_, folder_ + " is open to other users"},
      {"a link", [] {}, [] {}, link, link + " is not a folder"},
  };
  for (const auto& c : cases) {
    ::setenv("SKYLOOM_SOCKET_DIR", c.folder.c_str(), 1);
    c.spoil();
    auto stream = connect();
    c.mend();
    ASSERT_FALSE(stream) << c.what;
    EXPECT_EQ(stream.error().text(), c.text) << c.what;
  }
  ::setenv("SKYLOOM_SOCKET_DIR", folder_.c_str(), 1);
  EXPECT_TRUE(connect());
  ::close(listener);
}

// A child that binds the socket, becomes another user and then listens, so that the socket
// answers with that user's credentials. It never accepts; the connect completes in the backlog.
TEST_F(LocalStreamTest, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = bound_socket(socket());
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::listen(fd, 4) != 0)
      ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto stream = connect();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().text().rfind(socket() + " is served by user 65534 (process ", 0), 0u)
      << stream.error().text();
}

// A listener that takes no connection: its backlog of 0 holds one, and the next client finds it
// full, the counterpart of a pipe whose instances are all taken.
TEST_F(LocalStreamTest, WaitsForAFullBacklogWithinItsTime) {
  int listener = bound_socket(socket());
  ASSERT_EQ(::listen(listener, 0), 0);
  auto first = connect();
  ASSERT_TRUE(first) << first.error().text();
  auto start = std::chrono::steady_clock::now();
  auto busy = connect(200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().os_code, EAGAIN);

  std::thread taker([&] {
    std::this_thread::sleep_for(100ms);
    ::close(::accept(listener, nullptr, nullptr));
  });
  auto waited = connect(5s);
  taker.join();
  EXPECT_TRUE(waited) << waited.error().text();
  ::close(listener);
}

}  // namespace
}  // namespace platform
