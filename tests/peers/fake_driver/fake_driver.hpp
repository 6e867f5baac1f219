#pragma once
// A stand-in for the virtual-display driver: it listens on a Unix-domain stream socket, speaks
// the driver's side of the 0x04-framed JSON protocol and keeps the monitor list it was notified
// of. Every connection is served on a thread of its own; scripts make it misbehave in the ways
// a real driver or a broken pipe can.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim_displays.hpp"
#include "virtual_display/protocol.hpp"

namespace fake_driver {

using vdisplay::DriverMonitor;

struct Script {
  bool silent = false;         // never answer State
  bool close_at_once = false;  // close each connection as soon as it is accepted
  bool split_writes = false;   // write each answer in small pieces with pauses between them
  bool junk = false;           // junk, a foreign message and a Changed event before each answer
  bool oversized = false;      // a message of more than 1 MiB before each answer
  int close_after = 0;         // > 0: close the connection after this many received messages
  // > 0: stop reading once this many messages arrived (before answering the last), keeping the
  // connection open; the client's next write then fails with a broken pipe.
  int stop_reading_after = 0;
  // > 0: stop reading once this many messages arrived (after handling the last) without telling
  // the client: its writes fill the socket's buffer and then wait.
  int stall_after = 0;
};

// Called on the connection's thread: on every Notify with the list before and after it, and on
// every received message (after it was handled) with its bytes.
struct Hooks {
  std::function<void(const std::vector<DriverMonitor>& before,
                     const std::vector<DriverMonitor>& after)>
      on_notify;
  std::function<void(std::string_view message)> on_message;
};

// Follows a Notify on a simulated desktop: a display for every monitor id new in `after`
// (1920x1080, right of the others, named "Virtual monitor <id>"), and away with those whose id is
// gone.
void follow_monitors(platform::SimDesktop& desktop, const std::vector<DriverMonitor>& before,
                     const std::vector<DriverMonitor>& after);

class FakeDriver {
 public:
  // Listens at once; a file left at the path is replaced.
  FakeDriver(std::string socket_path, Script script = {}, std::vector<DriverMonitor> monitors = {},
             Hooks hooks = {});
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;
  // Stops listening, closes every connection, removes the socket file and joins its threads.
  ~FakeDriver();

  void set_script(Script script);
  // Closes the open connections (the driver went away); it goes on listening.
  void close_connections();

  // Every message received so far, over all connections, as its bytes without the end byte.
  std::vector<std::string> received();
  // Waits until at least `count` messages have arrived and been handled (hooks included); false
  // after the timeout.
  bool wait_received(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int connections();       // accepted so far
  int open_connections();  // still open
  std::vector<DriverMonitor> monitors();

 private:
  void accept_loop();
  void serve(int fd);
  void send_answer(int fd, const Script& script);
  bool write_all(int fd, std::string_view bytes);

  std::string path_;
  Hooks hooks_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread acceptor_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  Script script_;
  std::vector<DriverMonitor> monitors_;
  std::vector<std::string> received_;  // as they arrive, before they are handled
  size_t handled_ = 0;
  std::vector<int> open_;
  bool stopping_ = false;
  int closings_ = 0;
  std::vector<std::thread> servers_;
  int connections_ = 0;
};

}  // namespace fake_driver
