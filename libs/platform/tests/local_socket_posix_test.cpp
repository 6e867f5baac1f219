// The Unix-domain listener: a connection both ways through its halves, the socket's mode, the
// peer check and descriptors that no child process inherits.

#include "platform/local_socket.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace platform {
namespace {

// One io_context serves each test and advances only inside run(), on the test's own thread.
// Between two run() calls nothing asynchronous moves, so plain blocking client calls can sit
// between server steps without a second thread.
class LocalSocketPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array and
    // not a string literal. A fresh folder for each test also keeps the socket path free of files
    // from earlier tests.
    char name[] = "/tmp/skyloom-ls-XXXXXX";
    dir_ = ::mkdtemp(name);
    path_ = dir_ + "/s.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  int connect_client() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating NUL. The path must stay shorter than sun_path:
    // here it is 29 characters, well under the 108 bytes Linux gives.
    std::memcpy(a.sun_path, path_.data(), path_.size());
    // A connect on a Unix stream socket succeeds as soon as the listener has room in its backlog.
    // That is why tests can connect first and call accept() afterwards on the same thread.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    // An io_context that has run out of work counts as stopped, and run() would then return at
    // once. The restart lets the second and later tasks of a test execute.
    io_.restart();
    io_.run();
    return future.get();
  }

  asio::io_context io_;
  std::string dir_, path_;
};

TEST_F(LocalSocketPosix, ConnectionWorksBothWaysThroughItsHalves) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener) << listener.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int client = connect_client();
  auto connection = run((*listener)->accept());
  ASSERT_TRUE(connection) << connection.error().text;

  ASSERT_EQ(::write(client, "hello", 5), 5);
  std::vector<uint8_t> buffer(16);
  auto n = run(connection->reader->read_some(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + *n), "hello");

  const std::string line = "line\n";
  auto written = run(connection->writer->write_all(
      {reinterpret_cast<const uint8_t*>(line.data()), line.size()}, std::chrono::seconds(1)));
  EXPECT_TRUE(written);
  char got[8] = {};
  EXPECT_EQ(::read(client, got, sizeof got), 5);

  // Every descriptor of the process is close-on-exec: the listener's, both halves'.
  DIR* fds = ::opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  int listed = ::dirfd(fds);
  int sockets = 0;
  while (dirent* e = ::readdir(fds)) {
    int fd = std::atoi(e->d_name);
    // Skips "." and "..", the descriptor that reads this very folder, and the standard streams.
    if (e->d_name[0] == '.' || fd == listed || fd <= 2) continue;
    struct stat fst {};
    if (::fstat(fd, &fst) != 0 || !S_ISSOCK(fst.st_mode) || fd == client) continue;
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  ::closedir(fds);
  // Three are the listening socket and one descriptor for each half. It is a lower bound because
  // the test runner may hold sockets of its own.
  EXPECT_GE(sockets, 3);

  // The write half goes: the connection stays open for the read half.
  connection->writer.reset();
  ASSERT_EQ(::write(client, "x", 1), 1);
  n = run(connection->reader->read_some(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  ::shutdown(client, SHUT_WR);
  n = run(connection->reader->read_some(buffer));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);  // the end
  ::close(client);
}

TEST_F(LocalSocketPosix, WritesToAGonePeerAreBrokenPipes) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener);
  ::close(connect_client());
  // The client has already closed, but its connection still waits in the backlog, so the accept
  // succeeds and the failure shows only at the write.
  auto connection = run((*listener)->accept());
  ASSERT_TRUE(connection);
  const uint8_t byte = 'x';
  auto written = run(connection->writer->write_all({&byte, 1}, std::chrono::seconds(1)));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is_broken_pipe());
  EXPECT_EQ(written.error().text, "Broken pipe (os error 32)");
}

TEST_F(LocalSocketPosix, AWriteThatCannotFinishTimesOutAndShutsTheHalf) {
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(listener);
  int client = connect_client();
  auto connection = run((*listener)->accept());
  ASSERT_TRUE(connection);
  // 8 << 20 is 8388608 bytes, and the client never reads, so the write stalls partway until its
  // 100 ms are over.
  std::vector<uint8_t> big(8 << 20, 'x');  // far beyond what the socket buffers hold
  auto written = run(connection->writer->write_all(big, std::chrono::milliseconds(100)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, LocalSocketError::Kind::TimedOut);
  EXPECT_EQ(written.error().text, "Connection timed out (os error 110)");
  const uint8_t byte = 'x';
  // Part of the big buffer may already be on its way, so a later write must fail and not append
  // bytes after a cut message.
  EXPECT_FALSE(run(connection->writer->write_all({&byte, 1}, std::chrono::seconds(1))));
  ::close(client);
}

TEST_F(LocalSocketPosix, RefusesPeersOfAnotherUser) {
  LocalListenerOptions options;
  // The client runs in this same process and so has its effective user id; one more than that can
  // never match.
  options.peer_uid = ::geteuid() + 1;
  auto listener = local_sockets().get().listen(io_.get_executor(), path_, options);
  ASSERT_TRUE(listener);
  int client = connect_client();
  auto connection = run((*listener)->accept());
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().kind, LocalSocketError::Kind::PeerRefused);
  EXPECT_NE(connection.error().text.find("a client of user " + std::to_string(::geteuid())),
            std::string::npos);
  char c;
  // A result of 0 is end of stream. If the refused connection stayed open, this blocking read
  // would hang.
  EXPECT_EQ(::read(client, &c, 1), 0);  // closed by the server
  ::close(client);
}

TEST_F(LocalSocketPosix, ListenFailuresCarryTheSystemText) {
  auto missing = local_sockets().get().listen(io_.get_executor(), dir_ + "/no/s.sock", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  // The first listener stays in scope, so its socket file occupies the path when the second one
  // tries to bind there.
  auto first = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_TRUE(first);
  auto taken = local_sockets().get().listen(io_.get_executor(), path_, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "Address already in use (os error 98)");
  EXPECT_TRUE(local_sockets_leave_files());
}

}  // namespace
}  // namespace platform
