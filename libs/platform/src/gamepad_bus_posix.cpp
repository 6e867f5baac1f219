#include "platform/gamepad_bus.hpp"
#include "platform/interrupted.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Linux has no gamepad bus. SKYLOOM_SIM_GAMEPAD_BUS may name the Unix socket of a simulated one
// (a test peer); each opened device is one connection to it, and closing the connection removes
// what was plugged in through it, as closing a bus handle does. A request travels as
// {u32 id, u32 code, u32 length, the bytes}; its answer is {u32 id, u32 error}, 0 for success.
// The id numbers the device's requests from 1, so that the late answer of a request that passed
// its deadline is dropped, as the system drops the completion of a cancelled request.
constexpr const char* kSimBusVariable = "SKYLOOM_SIM_GAMEPAD_BUS";
constexpr uint32_t kErrorDeviceNotConnected = 1167;  // the simulated bus went away

using Clock = std::chrono::steady_clock;

class SimEvent final : public BusEvent {};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

enum class Io { Done, Closed, TimedOut };

// Waits until the socket is ready for `events`, or answers TimedOut at the deadline.
Io wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return Io::Done;
    if (ready == 0) return Io::TimedOut;
    if (errno != EINTR) return Io::Closed;
  }
}

Io send_all(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (Io waited = wait_for(fd, POLLOUT, deadline); waited != Io::Done) return waited;
    ssize_t n =
        retry_on_interrupt([&] { return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return Io::Closed;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Io::Done;
}

class SimBusDevice final : public BusDevice {
 public:
  explicit SimBusDevice(int fd) : fd_(fd) {}
  ~SimBusDevice() override { ::close(fd_); }

  uint32_t ioctl(uint32_t code, std::span<uint8_t> bytes, BusEvent*) override {
    const Clock::time_point deadline = Clock::now() + kBusRequestDeadline;
    const uint32_t id = ++last_id_;
    std::vector<uint8_t> frame;
    put_u32(frame, id);
    put_u32(frame, code);
    put_u32(frame, static_cast<uint32_t>(bytes.size()));
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    switch (send_all(fd_, frame.data(), frame.size(), deadline)) {
      case Io::Done: break;
      case Io::Closed: return kErrorDeviceNotConnected;
      case Io::TimedOut:
        // Part of the frame may be out: the stream cannot carry another request.
        ::shutdown(fd_, SHUT_RDWR);
        return kErrorRequestTimedOut;
    }
    for (;;) {
      // Whole answers first: one may have come with the bytes of an earlier read.
      while (inbox_.size() >= kAnswerSize) {
        uint32_t answered = gamepad_bus::read_u32(inbox_, 0);
        uint32_t error = gamepad_bus::read_u32(inbox_, 4);
        inbox_.erase(inbox_.begin(), inbox_.begin() + kAnswerSize);
        if (answered == id) return error;  // else the late answer of an abandoned request
      }
      switch (wait_for(fd_, POLLIN, deadline)) {
        case Io::Done: break;
        case Io::Closed: return kErrorDeviceNotConnected;
        case Io::TimedOut: return kErrorRequestTimedOut;
      }
      uint8_t chunk[64];
      ssize_t n =
          retry_on_interrupt([&] { return ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT); });
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return kErrorDeviceNotConnected;
      inbox_.insert(inbox_.end(), chunk, chunk + n);
    }
  }

 private:
  static constexpr size_t kAnswerSize = 8;

  int fd_;
  uint32_t last_id_ = 0;
  std::vector<uint8_t> inbox_;  // received bytes not yet taken as answers
};

class PosixGamepadBusDevices final : public GamepadBusDevices {
 public:
  tl::expected<std::vector<std::string>, uint32_t> bus_paths() override {
    const char* path = std::getenv(kSimBusVariable);
    if (!path || !*path) return std::vector<std::string>{};
    return std::vector<std::string>{path};
  }

  tl::expected<std::unique_ptr<BusDevice>, uint32_t> open(const std::string& path) override {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return tl::unexpected(uint32_t{ENAMETOOLONG});
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(static_cast<uint32_t>(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      uint32_t error = static_cast<uint32_t>(errno);
      ::close(fd);
      return tl::unexpected(error);
    }
    return std::make_unique<SimBusDevice>(fd);
  }

  std::unique_ptr<BusEvent> create_event() override { return std::make_unique<SimEvent>(); }
};

}  // namespace

FacilitySlot<GamepadBusDevices>& gamepad_bus_devices() {
  static auto* const slot = new FacilitySlot<GamepadBusDevices>(*new PosixGamepadBusDevices());
  return *slot;
}

}  // namespace platform
