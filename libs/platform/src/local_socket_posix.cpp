#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/interrupted.hpp"
#include "platform/os_error.hpp"

namespace platform {
namespace {

using Socket = asio::local::stream_protocol::socket;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

LocalSocketError os_failure(int code) {
  return {code == EPIPE ? LocalSocketError::Kind::BrokenPipe : LocalSocketError::Kind::Other,
          os_error_text(code)};
}

// Categories are told apart by address only: a task may still finish while the process exits
// and its static objects, the categories among them, are going.
bool is_system(const std::error_code& ec) {
  return &ec.category() == &asio::system_category() || &ec.category() == &std::system_category();
}

LocalSocketError io_failure(const std::error_code& ec) {
  if (is_system(ec)) return os_failure(ec.value());
  return {LocalSocketError::Kind::Other, ec.message()};
}

// A descriptor until it is handed to an Asio object.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class ReadHalf final : public LocalReadHalf {
 public:
  explicit ReadHalf(Socket socket) : socket_(std::move(socket)) {}

  // The read is tried at once; on an empty socket the read itself waits in the reactor, which
  // makes it as soon as the socket is ready, so a wait costs no re-arm of the descriptor and no
  // read of our own after it. A read that completes at once is handed over through the context's
  // queue, so a busy client lets the others run.
  asio::awaitable<tl::expected<size_t, LocalSocketError>> read_some(
      std::span<uint8_t> buffer) override {
    auto [ec, n] =
        co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAsTuple);
    if (ec == asio::error::eof) co_return size_t{0};
    // A peer that closed with our lines unread resets the connection: it has closed all the
    // same, as a pipe client that closes breaks its pipe.
    if (ec == asio::error::connection_reset) co_return size_t{0};
    if (ec) co_return tl::unexpected(io_failure(ec));
    co_return n;
  }

 private:
  Socket socket_;  // non-blocking since accept4
};

class WriteHalf final : public LocalWriteHalf {
 public:
  explicit WriteHalf(Socket socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  asio::awaitable<tl::expected<void, LocalSocketError>> write_all(
      std::span<const uint8_t> bytes, std::chrono::milliseconds deadline) override {
    using namespace asio::experimental::awaitable_operators;
    if (shut_) co_return tl::unexpected(os_failure(EPIPE));
    // Most lines fit into the socket's buffer at once; only the rest waits, with the deadline.
    while (!bytes.empty()) {
      ssize_t n = retry_on_interrupt([&] {
        return ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      });
      if (n > 0) {
        bytes = bytes.subspan(static_cast<size_t>(n));
        continue;
      }
      const int error = errno;
      if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) break;
      co_return tl::unexpected(os_failure(n == 0 ? EPIPE : error));
    }
    if (bytes.empty()) co_return tl::expected<void, LocalSocketError>{};
    timer_.expires_after(deadline);
    // asio's socket writes pass MSG_NOSIGNAL: a gone peer is EPIPE, never a SIGPIPE in the UI.
    auto done =
        co_await (asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), kAsTuple) ||
                  timer_.async_wait(kAsTuple));
    if (done.index() == 1) {
      // Part of the line may be out: nothing more may follow it on this connection.
      shut_ = true;
      std::error_code ignored;
      socket_.shutdown(Socket::shutdown_send, ignored);
      co_return tl::unexpected(
          LocalSocketError{LocalSocketError::Kind::TimedOut, os_error_text(ETIMEDOUT)});
    }
    auto [ec, n] = std::get<0>(done);
    if (ec) co_return tl::unexpected(io_failure(ec));
    if (n != bytes.size()) co_return tl::unexpected(os_failure(EPIPE));
    co_return tl::expected<void, LocalSocketError>{};
  }

 private:
  Socket socket_;
  asio::steady_timer timer_;
  bool shut_ = false;
};

class Listener final : public LocalListener {
 public:
  Listener(asio::any_io_executor executor, Fd fd, uint32_t peer_uid)
      : executor_(executor), socket_(executor), peer_uid_(peer_uid) {
    // A plain socket object serves for waiting on the listening descriptor: accept4 below takes
    // the connection, so that it is close-on-exec from the start.
    socket_.assign(asio::local::stream_protocol(), fd.release());
  }

  asio::awaitable<tl::expected<LocalConnection, LocalSocketError>> accept() override {
    for (;;) {
      if (!socket_.is_open()) co_return tl::unexpected(os_failure(EBADF));
      int fd = retry_on_interrupt([&] {
        return ::accept4(socket_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      });
      if (fd < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
          auto [ec] = co_await socket_.async_wait(Socket::wait_read, kAsTuple);
          if (ec) co_return tl::unexpected(io_failure(ec));
          continue;
        }
        co_return tl::unexpected(os_failure(error));
      }
      co_return connection(Fd(fd));
    }
  }

  void close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  tl::expected<LocalConnection, LocalSocketError> connection(Fd fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
      return tl::unexpected(os_failure(errno));
    if (cred.uid != peer_uid_) {
      return tl::unexpected(LocalSocketError{
          LocalSocketError::Kind::PeerRefused,
          fmt::format("a client of user {} (process {}) was refused", cred.uid, cred.pid)});
    }
    Fd other(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (other.get() < 0) return tl::unexpected(os_failure(errno));
    Socket reading(executor_);
    Socket writing(executor_);
    reading.assign(asio::local::stream_protocol(), fd.release());
    writing.assign(asio::local::stream_protocol(), other.release());
    return LocalConnection{std::make_unique<ReadHalf>(std::move(reading)),
                           std::make_unique<WriteHalf>(std::move(writing))};
  }

  asio::any_io_executor executor_;
  Socket socket_;
  uint32_t peer_uid_;
};

class UnixSockets final : public LocalSocketFacility {
 public:
  tl::expected<std::unique_ptr<LocalListener>, LocalSocketError> listen(
      asio::any_io_executor executor, const std::string& path,
      const LocalListenerOptions& options) override {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string::npos) {
      return tl::unexpected(LocalSocketError{
          LocalSocketError::Kind::Other, fmt::format("socket path too long or empty: {}", path)});
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return tl::unexpected(os_failure(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return tl::unexpected(os_failure(errno));
    // The folder is 0700 already; the socket itself admits only its owner as well.
    if (::chmod(path.c_str(), 0600) != 0) return tl::unexpected(os_failure(errno));
    if (::listen(fd.get(), SOMAXCONN) != 0) return tl::unexpected(os_failure(errno));
    uint32_t uid = options.peer_uid.value_or(::geteuid());
    return std::make_unique<Listener>(executor, std::move(fd), uid);
  }
};

}  // namespace

FacilitySlot<LocalSocketFacility>& local_sockets() {
  static auto* const slot = new FacilitySlot<LocalSocketFacility>(*new UnixSockets());
  return *slot;
}

bool local_sockets_leave_files() { return true; }

}  // namespace platform
