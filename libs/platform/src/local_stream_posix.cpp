#include "platform/local_stream.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/socket_folder.hpp"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kBusyPause(10);

}  // namespace

tl::expected<LocalStream, IoError> connect_local_stream(const asio::any_io_executor& executor,
                                                        std::string_view name,
                                                        std::chrono::milliseconds busy_wait) {
  // The server makes and checks the folder before it binds; a client checks it as well, since a
  // socket in a folder that another user owns or may enter could be anyone's.
  if (auto folder = check_socket_folder(); !folder) return tl::unexpected(folder.error());
  std::string path = local_socket_path(name);
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(IoError::custom("file name contained an unexpected NUL byte"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return tl::unexpected(IoError::custom(fmt::format("socket path too long: {}", path)));
  std::memcpy(address.sun_path, path.data(), path.size());
  // Close-on-exec: a program the library launches must not inherit the link to the peer.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return tl::unexpected(IoError::os(errno));
  LocalStream stream(executor);  // owns the socket from here on
  asio::error_code error;
  stream.assign(asio::local::stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    return tl::unexpected(IoError::os(error.value()));
  }
  // A Unix-domain connect completes or fails at once; EAGAIN means the backlog is full, the
  // counterpart of a pipe whose instances are all taken.
  const auto deadline = std::chrono::steady_clock::now() + busy_wait;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    const int code = errno;
    if (code != EAGAIN || std::chrono::steady_clock::now() >= deadline)
      return tl::unexpected(IoError::os(code));
    std::this_thread::sleep_for(kBusyPause);
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return tl::unexpected(IoError::os(errno));
  if (peer.uid != ::geteuid()) {
    return tl::unexpected(IoError::custom(fmt::format(
        "{} is served by user {} (process {}), not by this user", path, peer.uid, peer.pid)));
  }
  return stream;
}

}  // namespace platform
