#pragma once
// One connection to the virtual-display driver and the monitor list this system wants from it.
// Owned by the worker; everything here runs on the worker's single-threaded runtime, where the
// connection's reader task takes turns with the command handlers.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "virtual_display/protocol.hpp"

namespace vdisplay {

struct DriverConnection;

class DriverClient {
 public:
  // Opens the pipe, starts the reader, asks for the driver's state and waits up to
  // `reply_limit` from the end of the write for the answer; Changed events before it are passed
  // over. The same limit bounds the wait for a busy pipe and every write of the connection. Fails
  // with the text of the failed step; a failed attempt closes the pipe, which ends its reader.
  // The arguments are borrowed until the connection stands or failed.
  [[nodiscard]] static asio::awaitable<tl::expected<DriverClient, std::string>> connect(
      const asio::any_io_executor& executor, const std::string& pipe_name,
      std::chrono::milliseconds reply_limit);

  DriverClient(DriverClient&&) noexcept = default;
  DriverClient& operator=(DriverClient&& o) noexcept;  // closes the pipe it replaces
  ~DriverClient();

  // The monitors this system wants, first the driver's own list at connection time.
  std::vector<DriverMonitor>& monitors() { return monitors_; }
  // The newest list the driver announced (first its State answer). Nothing acts on it.
  const std::vector<DriverMonitor>& changed() const;

  // Sends the whole monitor list; no answer is awaited. Fails "Failed to send message: ...";
  // a write that outlasts the limit closes the pipe.
  [[nodiscard]] asio::awaitable<tl::expected<void, std::string>> notify();

  // notify() right after a local add: when the send fails the monitor is taken out again, as
  // the driver never got a whole message, so no monitor without a display stays in the list.
  [[nodiscard]] asio::awaitable<tl::expected<void, std::string>> notify_added(uint32_t monitor_id);

  // True once the reader has ended: the driver closed the pipe or a read failed.
  bool reader_ended() const;
  // False once the reader has ended or the pipe was closed (a write ran out of time).
  bool connected() const;
  // Closes the pipe; the reader ends.
  void close();

 private:
  explicit DriverClient(std::shared_ptr<DriverConnection> connection)
      : connection_(std::move(connection)) {}

  std::shared_ptr<DriverConnection> connection_;  // shared with the reader task
  std::vector<DriverMonitor> monitors_;
};

// "Duration" texts as the printed lines write them: 5s, 200ms, 1.5s.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace vdisplay
