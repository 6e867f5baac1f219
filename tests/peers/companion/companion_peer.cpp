#include "companion_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace peers {

using Clock = std::chrono::steady_clock;

std::unique_ptr<CompanionPeer> CompanionPeer::connect(const std::string& path,
                                                      std::chrono::milliseconds timeout,
                                                      std::optional<int> receive_buffer) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto until = Clock::now() + timeout;
  for (;;) {
    // Each attempt takes a fresh socket. The deadline is checked only after a failure, so even a
    // zero timeout gets one try.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof(int));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return std::unique_ptr<CompanionPeer>(new CompanionPeer(fd));
    ::close(fd);
    if (Clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // not listening yet
  }
}

CompanionPeer::~CompanionPeer() { close(); }

bool CompanionPeer::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed server return false here instead of raising SIGPIPE,
    // which would kill the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool CompanionPeer::write_pieces(std::string_view bytes, const std::vector<size_t>& sizes,
                                 std::chrono::milliseconds pause) {
  for (size_t size : sizes) {
    // Clamped to what is left: 8 bytes with sizes {3, 10} go out as 3 and 5.
    size = std::min(size, bytes.size());
    if (size > 0 && !write(bytes.substr(0, size))) return false;
    bytes.remove_prefix(size);
    std::this_thread::sleep_for(pause);
  }
  return bytes.empty() || write(bytes);
}

bool CompanionPeer::fill(std::chrono::milliseconds timeout) {
  if (ended_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    // A receive error counts as the end too; the timeout above leaves ended_ alone.
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> CompanionPeer::read_line(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock or socket, so complete lines are still returned
    // after the end.
    size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

std::vector<std::string> CompanionPeer::read_lines(size_t count,
                                                   std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (lines.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // All lines share one deadline; at zero, lines already buffered still come out.
    auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

bool CompanionPeer::sees_end(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    // Data arriving before the end is kept in buffer_ for later reads.
    if (!fill(left) && !ended_) return false;
  }
  return true;
}

bool CompanionPeer::stays_silent(std::chrono::milliseconds time) {
  // Even an unfinished line in the buffer breaks the silence, and so does the server closing.
  return buffer_.empty() && !fill(time) && !ended_;
}

void CompanionPeer::shutdown_write() { ::shutdown(fd_, SHUT_WR); }
void CompanionPeer::shutdown_read() { ::shutdown(fd_, SHUT_RD); }

void CompanionPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close, such as the destructor's, do nothing.
  fd_ = -1;
}

}  // namespace peers
