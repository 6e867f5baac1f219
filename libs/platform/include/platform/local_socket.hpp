#pragma once
// A local stream server that only this user's processes on this machine can reach: a named pipe
// on Windows, a Unix-domain socket in the private socket folder elsewhere. A listener accepts
// connections; each is split into a read half and a write half that may be used at the same time
// from different tasks, and the connection closes when both halves are gone.
//
// Everything runs on the Asio executor given to listen_local; no call blocks a thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "platform/facility.hpp"

namespace platform {

struct LocalSocketError {
  enum class Kind : uint8_t {
    Other,
    BrokenPipe,   // the peer has gone (a write to it cannot succeed)
    TimedOut,     // a write did not finish within its deadline
    PeerRefused,  // an accepted peer runs as another user and was closed
  };
  Kind kind = Kind::Other;
  std::string text;  // the system's message and " (os error N)", or our own text

  bool is_broken_pipe() const { return kind == Kind::BrokenPipe; }
};

class LocalReadHalf {
 public:
  virtual ~LocalReadHalf() = default;
  // What has arrived, at most buffer.size() bytes; 0 once the peer has closed its end, also
  // when the close dropped data we had not read (a reset connection on Unix, a broken pipe on
  // Windows, which is how a pipe client closes).
  virtual asio::awaitable<tl::expected<size_t, LocalSocketError>> read_some(
      std::span<uint8_t> buffer) = 0;
};

class LocalWriteHalf {
 public:
  virtual ~LocalWriteHalf() = default;
  // Writes every byte, waiting while the peer cannot take more, at most `deadline` in all. A
  // write that accepts nothing fails. After a timeout part of the bytes may have gone out, so
  // the half's sending side is shut and every later write fails.
  virtual asio::awaitable<tl::expected<void, LocalSocketError>> write_all(
      std::span<const uint8_t> bytes, std::chrono::milliseconds deadline) = 0;
};

struct LocalConnection {
  std::unique_ptr<LocalReadHalf> reader;
  std::unique_ptr<LocalWriteHalf> writer;
};

class LocalListener {
 public:
  virtual ~LocalListener() = default;
  // The next client; one accept at a time. A failure concerns that attempt only, unless its kind
  // is BrokenPipe: then the listener cannot make endpoints any more.
  virtual asio::awaitable<tl::expected<LocalConnection, LocalSocketError>> accept() = 0;
  // Stops listening; a pending accept ends with a failure. Accepted connections stay open.
  virtual void close() = 0;
};

struct LocalListenerOptions {
  // Unix: accepted peers must run as this user (SO_PEERCRED); others are closed and accept
  // answers PeerRefused. None means our own effective user. Unused on Windows, where the pipe's
  // access list admits only this user and the system account.
  std::optional<uint32_t> peer_uid;
};

class LocalSocketFacility {
 public:
  virtual ~LocalSocketFacility() = default;
  // Listens on the path of platform::local_socket_path (the pipe path on Windows). Unix: the
  // socket file is made 0600 and is not removed when the listener closes (a newer listener may
  // own the path by then). No handle or descriptor is inherited by child processes.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<LocalListener>, LocalSocketError> listen(
      asio::any_io_executor executor, const std::string& path,
      const LocalListenerOptions& options) = 0;
};

FacilitySlot<LocalSocketFacility>& local_sockets();

#ifdef _WIN32
// The call that makes one instance of a named pipe, with CreateNamedPipeW's arguments and result
// (a HANDLE; INVALID_HANDLE_VALUE and the thread's last error on failure). Tests put a stand-in
// here where wine is more lenient than Windows; nullptr puts the system's call back.
using PipeInstanceCall = void* (*)(const wchar_t* name, unsigned long open_mode,
                                   unsigned long pipe_mode, unsigned long max_instances,
                                   unsigned long out_bytes, unsigned long in_bytes,
                                   unsigned long timeout_ms, void* security_attributes);
void set_pipe_instance_call(PipeInstanceCall call);
#endif

// Whether a listener leaves its socket file behind when it goes (Unix), as opposed to a named
// pipe, which vanishes with its last handle and so can never be stale.
bool local_sockets_leave_files();

}  // namespace platform
