// The companion of the relay comparison, a process of its own as the real one is: it connects to
// each relay once, writes pose lines as the driver asks (at once in 64 KiB writes, or paced at
// 1 kHz), and reads the relays' lines on a thread per connection, noting when each HandData
// line arrived. It knows only the socket and the line protocol.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay_harness.hpp"

namespace {

using namespace relay_bench;

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Notes the arrival of every HandData line by its first image_width.
void read_lines(int fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    const int64_t at = now_ns();
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      size_t width = buffer.find("\"image_width\":", start);
      if (width != std::string::npos && width < nl) {
        unsigned long seq = std::strtoul(buffer.c_str() + width + 14, nullptr, 10);
        if (seq < kMaxHand) {
          shared().hand_read[seq] = at;
          shared().hands_read.fetch_add(1);
        }
      }
    }
    buffer.erase(0, start);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !map_shared(argv[1], false)) {
    std::fprintf(stderr, "usage: %s <shared file>\n", argv[0]);
    return 2;
  }
  std::string peak_bytes;
  for (uint32_t i = 0; i < kMaxPose; ++i) peak_bytes += pose_line(i);
  std::vector<size_t> line_ends;  // where pose line i ends in peak_bytes
  for (size_t at = 0; (at = peak_bytes.find('\n', at)) != std::string::npos; ++at)
    line_ends.push_back(at + 1);
  std::vector<int> connections;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "connect") {
      std::string path;
      in >> path;
      int fd = connect_to(path);
      if (fd < 0) {
        std::cout << "failed" << std::endl;
        continue;
      }
      connections.push_back(fd);
      std::thread(read_lines, fd).detach();
      std::cout << "connected " << connections.size() - 1 << std::endl;
    } else if (verb == "block") {
      std::string kind;
      size_t index = 0, lines = 0;
      int ms = 0;
      in >> kind >> index >> ms >> lines;
      const int fd = connections.at(index);
      lines = std::min(lines, kMaxPose);
      int64_t first = now_ns();
      if (kind == "peak") {
        std::string_view bytes(peak_bytes.data(), line_ends[lines - 1]);
        for (size_t off = 0; off < bytes.size(); off += 65536)
          write_all(fd, bytes.substr(off, 65536));
      } else {
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / kPoseRate));
        for (size_t i = 0; i < lines; ++i) {
          std::this_thread::sleep_until(start + period * static_cast<int64_t>(i));
          std::string one = pose_line(static_cast<uint32_t>(i));
          shared().pose_written[i] = now_ns();
          write_all(fd, one);
        }
      }
      std::cout << "done " << first << std::endl;
    }
  }
  return 0;
}
