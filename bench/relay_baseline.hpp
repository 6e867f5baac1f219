#pragma once
// What the hand-written relays of the comparison share: a blocking Unix-domain listener that
// starts a thread per client, and the splitting of a client's bytes into lines, carrying a
// line that one read ends inside to the next.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace relay_bench {

// Listens at the path; every accepted client gets a thread of its own running `serve(fd)`.
inline bool serve_clients(const std::string& path, std::function<void(int)> serve) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0)
    return false;
  std::thread([fd, serve = std::move(serve)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serve, client).detach();
    }
  }).detach();
  return true;
}

// Reads the client in reads of `Size` bytes and calls `line(view)` for every whole line, until
// the client closes. `Padding` bytes after the buffer stay readable (simdjson reads past the end).
template <size_t Size, size_t Padding = 0, class OnLine>
void read_lines(int fd, OnLine line) {
  std::vector<char> buffer(Size + Padding);
  std::string carry;
  carry.reserve(4096 + Padding);
  for (;;) {
    ssize_t n = ::recv(fd, buffer.data(), Size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(buffer.data(), static_cast<size_t>(n));
    for (size_t nl; (nl = data.find('\n')) != std::string_view::npos;) {
      if (carry.empty()) {
        line(data.substr(0, nl));
      } else {
        carry.append(data.substr(0, nl));
        if (carry.capacity() < carry.size() + Padding) carry.reserve(carry.size() + Padding);
        line(std::string_view(carry));
        carry.clear();
      }
      data.remove_prefix(nl + 1);
    }
    carry.append(data);
  }
  ::close(fd);
}

}  // namespace relay_bench
