#pragma once
// A companion client as a companion process would be: it connects to the companion socket,
// writes JSON lines in whatever pieces it likes and reads the server's lines. It knows only the
// socket and the line protocol (one JSON text, then 0x0A), nothing of the library.
//
// One thread uses a peer at a time; tests run peers on threads of their own or from the test's
// thread while the library serves on its own threads.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

class CompanionPeer {
 public:
  // Connects to the Unix-domain socket at the path, trying again until the server listens or
  // the time is up (none then). A small receive buffer makes a peer that stops reading hold up
  // its server soon.
  static std::unique_ptr<CompanionPeer> connect(
      const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      std::optional<int> receive_buffer = std::nullopt);
  ~CompanionPeer();

  // One write of the bytes (looping only if the system takes part of them).
  bool write(std::string_view bytes);
  // The bytes in writes of the given sizes, a pause between them so that the server sees them
  // in separate reads; the rest in a last write.
  bool write_pieces(std::string_view bytes, const std::vector<size_t>& sizes,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(20));

  // The next line the server wrote, without its 0x0A; none after the timeout or at the end.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lines until `count` arrived or the time ran out.
  std::vector<std::string> read_lines(size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closed its end: read returns 0 within the time.
  bool sees_end(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when nothing arrives within the time.
  bool stays_silent(std::chrono::milliseconds time = std::chrono::milliseconds(200));

  // Closes the sending direction; the server reads its end.
  void shutdown_write();
  // Closes the receiving direction only: the server's writes fail with a broken pipe while the
  // peer may still write.
  void shutdown_read();
  // Closes the socket at once, with no shutdown first and unread data dropped.
  void close();

  int fd() const { return fd_; }

 private:
  explicit CompanionPeer(int fd) : fd_(fd) {}
  // Reads what is there into buffer_, waiting at most the time; false at the end or timeout.
  bool fill(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace peers
