#include "gamepad_bus_peer.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace peers {
namespace {

constexpr uint32_t kPlugIn = 0x002AA004, kUnplug = 0x002AA008, kCheckVersion = 0x002AA00C,
                   kWaitReady = 0x002AA010, kSubmitReport = 0x002AA808;
constexpr uint32_t kErrorInvalidFunction = 1, kErrorInvalidParameter = 87,
                   kErrorDeviceNotExist = 55;

// Little-endian whatever the host: bytes 04 A0 2A 00 give 0x002AA004. A field that runs past the
// end reads as 0, so short payloads need no separate check. The cast on the top byte keeps its
// shift out of signed int.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 4) return 0;
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 2) return 0;
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A stream may deliver a message in pieces, so this loops until all bytes are in. End of stream or
// an error gives false, even after a partial read; size 0 succeeds without touching the socket.
bool read_exact(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

GamepadBusPeer::GamepadBusPeer(std::string socket_path) : path_(std::move(socket_path)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, which leaves room for the terminating zero that the zeroed
  // address supplies.
  if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path_.data(), path_.size());
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error(std::string("bus peer cannot listen: ") + std::strerror(errno));
  acceptor_ = std::thread([this] { accept_loop(); });
}

GamepadBusPeer::~GamepadBusPeer() {
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
  acceptor_.join();
  ::close(listen_fd_);
  ::unlink(path_.c_str());
  // With the acceptor joined, no thread can be added any more. The joins happen outside the lock
  // because each serve() takes the mutex on its way out and would otherwise deadlock.
  std::vector<std::thread> servers;
  {
    std::lock_guard lock(mutex_);
    servers.swap(servers_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);  // clients the test left connected
  }
  for (auto& t : servers) t.join();
}

void GamepadBusPeer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Held until the thread is stored, so the connection's number, descriptor and thread appear
    // together to other lock holders.
    std::lock_guard lock(mutex_);
    int connection = ++connections_;
    open_fds_.insert(fd);
    servers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void GamepadBusPeer::serve(int fd, int connection) {
  for (;;) {
    uint8_t header[12];
    if (!read_exact(fd, header, sizeof header)) break;
    std::vector<uint8_t> head(header, header + sizeof header);
    uint32_t id = u32_at(head, 0);
    uint32_t code = u32_at(head, 4);
    std::vector<uint8_t> bytes(u32_at(head, 8));
    if (!read_exact(fd, bytes.data(), bytes.size())) break;
    if (!serve_request(fd, connection, id, code, bytes)) break;
  }
  std::lock_guard lock(mutex_);
  std::erase_if(held_, [&](const HeldAnswer& held) { return held.fd == fd; });
  open_fds_.erase(fd);
  ::close(fd);
  // A closed device takes its targets with it.
  std::erase_if(plugged_, [&](const auto& entry) { return entry.second.connection == connection; });
  ++closed_;
  changed_.notify_all();
}

// Answers are sent under the lock, so that a late answer and the serving thread's never mix.
bool GamepadBusPeer::serve_request(int fd, int connection, uint32_t id, uint32_t code,
                                   const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  requests_.push_back({connection, code, bytes});
  changed_.notify_all();
  if (fatal_.count(code)) return false;
  uint32_t error = answer(connection, code, bytes);
  if (holding_.count(code)) {
    held_.push_back({fd, id, error});
    return true;
  }
  return send_answer(fd, id, error);
}

bool GamepadBusPeer::send_answer(int fd, uint32_t id, uint32_t error) {
  uint8_t reply[8];
  for (int i = 0; i < 4; ++i) {
    reply[i] = static_cast<uint8_t>(id >> (8 * i));
    reply[4 + i] = static_cast<uint8_t>(error >> (8 * i));
  }
  return ::send(fd, reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply;
}

uint32_t GamepadBusPeer::answer(int connection, uint32_t code, const std::vector<uint8_t>& bytes) {
  if (auto f = failures_.find(code); f != failures_.end()) return f->second;
  if (u32_at(bytes, 0) != bytes.size()) return kErrorInvalidParameter;
  uint32_t value = u32_at(bytes, 4);
  auto own = [&] {
    auto t = plugged_.find(value);
    return t != plugged_.end() && t->second.connection == connection;
  };
  switch (code) {
    case kCheckVersion: return value == 1 ? 0 : kErrorInvalidFunction;
    case kPlugIn:
      if (value == 0 || plugged_.count(value)) return kErrorInvalidParameter;
      plugged_[value] = {connection, u32_at(bytes, 8), u16_at(bytes, 12), u16_at(bytes, 14)};
      return 0;
    case kWaitReady: return own() ? 0 : kErrorDeviceNotExist;
    case kSubmitReport: return own() ? 0 : kErrorDeviceNotExist;
    case kUnplug:
      if (!own()) return kErrorDeviceNotExist;
      plugged_.erase(value);
      return 0;
    default: return kErrorInvalidFunction;
  }
}

void GamepadBusPeer::fail(uint32_t code, uint32_t error) {
  std::lock_guard lock(mutex_);
  if (error == 0)
    failures_.erase(code);
  else
    failures_[code] = error;
}

void GamepadBusPeer::hold(uint32_t code) {
  std::lock_guard lock(mutex_);
  holding_.insert(code);
}

void GamepadBusPeer::release_held() {
  std::lock_guard lock(mutex_);
  holding_.clear();
  for (const HeldAnswer& held : held_) (void)send_answer(held.fd, held.id, held.error);
  held_.clear();
}

void GamepadBusPeer::die_on(uint32_t code) {
  std::lock_guard lock(mutex_);
  fatal_.insert(code);
}

std::vector<GamepadBusPeer::Request> GamepadBusPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::map<uint32_t, GamepadBusPeer::Target> GamepadBusPeer::plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

int GamepadBusPeer::closed_connections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool GamepadBusPeer::wait_until(const std::function<bool(const GamepadBusPeer&)>& condition,
                                std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Called without the mutex, because the getters lock it themselves and it is not recursive. It
    // runs before the deadline check, so even a zero timeout tests it once.
    if (condition(*this)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    // The condition reads through the locking getters, so a change may slip in before this wait.
    changed_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

}  // namespace peers
