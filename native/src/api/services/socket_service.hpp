#pragma once
// The companion link: a local-socket server that writes every ServerMessage the UI sends as one
// JSON line to each connected companion client, and hands every line a client writes to the UI
// as a ClientMessage on the client-message stream, with Connected, Disconnected and the server's
// failures.
//
// The service is an opaque object of the bridge; its calls run under the object's lock. The
// server loop and one reader per client run on the bridge's async runtime; the loop is reached
// only through the message channel and the shutdown signal, and holds no reference to the
// service.
//
// In parts: the service here; the server loop (socket_server); each client's reader
// (socket_client), which cuts lines with client_line_reader.

#include <chrono>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "api/services/socket_service_messages.hpp"
#include "bridge/event_sink.hpp"
#include "platform/error.hpp"

namespace skyloom::api {

inline constexpr size_t kServerChannelCapacity = 256;
// What one read of a client may take. Lines are carried from read to read, so the size shows only
// in the rate: a busy companion's lines come 64 KiB at a time.
inline constexpr size_t kClientReadBytes = 65536;
// A line longer than this is dropped: it bounds what one client can make the reader hold.
inline constexpr size_t kMaxClientLineBytes = size_t{1} << 20;
// Clients connected to one server loop at a time; one more is closed at once.
inline constexpr size_t kMaxClients = 64;

// How long a broadcast waits for one client to take a message before it drops that client
// (5 s); process-wide, for tests that stop a client reading.
void set_socket_write_deadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds socket_write_deadline();

class SocketService {
 public:
  SocketService();
  SocketService(SocketService&&) noexcept;
  SocketService& operator=(SocketService&&) noexcept;
  ~SocketService();  // ends a running loop through its shutdown signal

  static SocketService create() { return SocketService(); }

  // Stores the UI stream; a loop already running keeps the one it was started with.
  void client_messages(bridge::EventSink sink);
  // Whether the shutdown sender is present (not whether the loop still runs).
  bool is_running() const;
  // Ends the previous loop, if any, and starts a new one; its listening is reported only on the
  // stream. Fails "Client tx is not set" without a stream.
  [[nodiscard]] tl::expected<void, platform::Error> start_server();
  void stop_server();
  // Queues the message for the loop, waiting while the channel is full. "Sender is not
  // available" without a running server, "Error sending event" when its loop has ended.
  asio::awaitable<tl::expected<void, platform::Error>> send_event(ServerMessage message);

 private:
  struct Slots;
  std::unique_ptr<Slots> slots_;
};

}  // namespace skyloom::api
