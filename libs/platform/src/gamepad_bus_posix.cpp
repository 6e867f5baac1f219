#include "platform/gamepad_bus.hpp"
#include "platform/interrupted.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Linux has no gamepad bus. SKYLOOM_SIM_GAMEPAD_BUS may name the Unix socket of a simulated one
// (a test peer); each opened device is one connection to it, and closing the connection removes
// what was plugged in through it, as closing a bus handle does. A request travels as
// {u32 code, u32 length, the bytes}; the answer is {u32 error}, 0 for success.
constexpr const char* kSimBusVariable = "SKYLOOM_SIM_GAMEPAD_BUS";
constexpr uint32_t kErrorDeviceNotConnected = 1167;  // the simulated bus went away

class SimEvent final : public BusEvent {};

bool send_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = retry_on_interrupt([&] { return ::send(fd, data, size, MSG_NOSIGNAL); });
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool receive_all(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = retry_on_interrupt([&] { return ::recv(fd, data, size, 0); });
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class SimBusDevice final : public BusDevice {
 public:
  explicit SimBusDevice(int fd) : fd_(fd) {}
  ~SimBusDevice() override { ::close(fd_); }

  uint32_t ioctl(uint32_t code, std::span<uint8_t> bytes, BusEvent*) override {
    std::vector<uint8_t> frame(8);
    uint32_t size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
      frame[i] = static_cast<uint8_t>(code >> (8 * i));
      frame[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    uint8_t answer[4];
    if (!send_all(fd_, frame.data(), frame.size()) || !receive_all(fd_, answer, sizeof answer))
      return kErrorDeviceNotConnected;
    return gamepad_bus::read_u32(answer, 0);
  }

 private:
  int fd_;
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
