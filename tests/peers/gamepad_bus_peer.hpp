#pragma once
// A stand-in for the virtual gamepad bus driver on Linux: it listens on the Unix socket that
// SKYLOOM_SIM_GAMEPAD_BUS names and serves each connection as one opened bus device, from
// threads of its own. Requests arrive as {u32 id, u32 code, u32 length, bytes}; each is answered
// with {u32 id, u32 error}. Like the driver it accepts interface version 1 only, plugs a target
// in at a serial nobody holds (refusing a taken one with error 87), refuses reports to serials it
// does not know (error 55), and removes the targets of a connection when that connection closes.
// It can also hang, leaving requests unanswered, or die in the middle of a request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class GamepadBusPeer {
 public:
  struct Request {
    int connection;  // 1 for the first accepted connection, and so on
    uint32_t code;
    std::vector<uint8_t> bytes;
  };
  struct Target {
    int connection;
    uint32_t type;
    uint16_t vendor_id;
    uint16_t product_id;
  };

  explicit GamepadBusPeer(std::string socket_path);
  GamepadBusPeer(const GamepadBusPeer&) = delete;
  GamepadBusPeer& operator=(const GamepadBusPeer&) = delete;
  // Stops listening, ends the connections still open and waits for its threads.
  ~GamepadBusPeer();

  const std::string& socket_path() const { return path_; }

  // Makes every request with this code fail with the error; 0 serves them again.
  void fail(uint32_t code, uint32_t error);
  // Holds back the answer of every request with this code from now on, as a hung driver does;
  // the connection goes on serving the requests after it. release_held() sends the held answers
  // late, in order, and ends the holding.
  void hold(uint32_t code);
  void release_held();
  // Closes the connection that sends a request with this code, without answering it.
  void die_on(uint32_t code);

  std::vector<Request> requests() const;
  std::map<uint32_t, Target> plugged() const;  // serial -> target
  int closed_connections() const;

  // Waits until the condition over the peer holds; false after the timeout.
  bool wait_until(const std::function<bool(const GamepadBusPeer&)>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void accept_loop();
  void serve(int fd, int connection);
  // Serves one request: answers it, holds its answer back, or ends the connection (false).
  bool serve_request(int fd, int connection, uint32_t id, uint32_t code,
                     const std::vector<uint8_t>& bytes);
  uint32_t answer(int connection, uint32_t code, const std::vector<uint8_t>& bytes);  // locked
  static bool send_answer(int fd, uint32_t id, uint32_t error);

  std::string path_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<std::thread> servers_;
  std::set<int> open_fds_;
  std::vector<Request> requests_;
  std::map<uint32_t, Target> plugged_;
  std::map<uint32_t, uint32_t> failures_;
  std::set<uint32_t> holding_, fatal_;
  struct HeldAnswer {
    int fd;
    uint32_t id;
    uint32_t error;
  };
  std::vector<HeldAnswer> held_;
  int connections_ = 0;
  int closed_ = 0;
};

}  // namespace peers
