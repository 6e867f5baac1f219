#pragma once
// A gamepad bus in memory for tests: it records every request with the device and the event it
// came with, keeps the serials plugged in through each device, forgets them when the device
// closes, and answers as scripted. One thread at a time uses it; a test whose devices close on
// another thread waits for them with wait_closed(), which orders everything before the close.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gamepad_bus.hpp"

namespace platform::testing_support {

struct RecordedBusRequest {
  int device;  // 1 for the first device opened, and so on
  uint32_t code;
  std::vector<uint8_t> bytes;
  const BusEvent* event;
};

class FakeGamepadBus final : public GamepadBusDevices {
 public:
  // Scripted answers.
  std::vector<std::string> paths = {"\\\\?\\root#system#0001#{fake-bus}"};
  std::optional<uint32_t> lookup_error;
  std::map<std::string, uint32_t> open_errors;  // path -> error
  std::set<std::string> old_versions;           // paths whose bus refuses the version check
  bool no_events = false;
  std::set<uint32_t> taken;             // serials held by other programs
  std::map<uint32_t, uint32_t> errors;  // request code -> error it fails with
  std::optional<uint32_t> throw_on;     // request code whose request throws

  // What happened.
  std::vector<RecordedBusRequest> requests;
  std::map<uint32_t, int> plugged;  // serial -> device
  int opened = 0;
  std::atomic<int> closed{0};
  int events_made = 0, events_closed = 0;

  tl::expected<std::vector<std::string>, uint32_t> bus_paths() override {
    if (lookup_error) return tl::unexpected(*lookup_error);
    return paths;
  }

  tl::expected<std::unique_ptr<BusDevice>, uint32_t> open(const std::string& path) override {
    if (auto e = open_errors.find(path); e != open_errors.end()) return tl::unexpected(e->second);
    return std::make_unique<Device>(*this, ++opened, old_versions.count(path) > 0);
  }

  std::unique_ptr<BusEvent> create_event() override {
    if (no_events) return nullptr;
    ++events_made;
    return std::make_unique<Event>(*this);
  }

  // Waits until `count` devices have closed; false after the timeout.
  bool wait_closed(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (closed.load() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The requests with this code, in order.
  std::vector<RecordedBusRequest> requests_of(uint32_t code) const {
    std::vector<RecordedBusRequest> out;
    for (const auto& r : requests)
      if (r.code == code) out.push_back(r);
    return out;
  }

 private:
  class Event final : public BusEvent {
   public:
    explicit Event(FakeGamepadBus& bus) : bus_(bus) {}
    ~Event() override { ++bus_.events_closed; }

   private:
    FakeGamepadBus& bus_;
  };

  class Device final : public BusDevice {
   public:
    Device(FakeGamepadBus& bus, int id, bool old_version)
        : bus_(bus), id_(id), old_version_(old_version) {}
    ~Device() override {
      std::erase_if(bus_.plugged, [&](const auto& entry) { return entry.second == id_; });
      ++bus_.closed;  // last: a test that saw it sees everything before
    }

    uint32_t ioctl(uint32_t code, std::span<uint8_t> bytes, BusEvent* event) override {
      bus_.requests.push_back({id_, code, {bytes.begin(), bytes.end()}, event});
      if (bus_.throw_on == code) throw std::runtime_error("the bus fell over");
      if (auto e = bus_.errors.find(code); e != bus_.errors.end()) return e->second;
      uint32_t serial = gamepad_bus::read_u32(bytes, 4);
      switch (code) {
        case gamepad_bus::kCheckVersion:
          return old_version_ || serial != gamepad_bus::kInterfaceVersion ? 1 : 0;
        case gamepad_bus::kPlugInTarget:
          if (bus_.taken.count(serial) || bus_.plugged.count(serial))
            return gamepad_bus::kErrorSerialInUse;
          bus_.plugged[serial] = id_;
          return 0;
        case gamepad_bus::kUnplugTarget: return bus_.plugged.erase(serial) ? 0 : 1167;
        default: return bus_.plugged.count(serial) ? 0 : 1167;
      }
    }

   private:
    FakeGamepadBus& bus_;
    int id_;
    bool old_version_;
  };
};

}  // namespace platform::testing_support
