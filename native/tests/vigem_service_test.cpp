// The gamepad service over a fake bus installed as the system's: its texts, the state it keeps,
// the poisoned road and the controller each service object holds.

#include "api/services/vigem_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "logging/capture.hpp"
#include "platform/testing/fake_gamepad_bus.hpp"

namespace skyloom::api {
namespace {

namespace gb = platform::gamepad_bus;
using platform::testing_support::FakeGamepadBus;

class GamepadService : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::gamepad_bus_devices().install(&bus_);
    logging::set_logger(&log_);
  }
  void TearDown() override {
    // A service that went connected hands its controller to a pool thread.
    EXPECT_TRUE(bus_.wait_closed(bus_.opened));
    logging::set_logger(nullptr);
    platform::gamepad_bus_devices().install(nullptr);
  }

  // Success becomes a text too, so a call that unexpectedly succeeds fails the comparison with a
  // readable message.
  static std::string error_of(const tl::expected<void, platform::Error>& outcome) {
    return outcome ? "(success)" : outcome.error().message;
  }

  FakeGamepadBus bus_;
  logging::CapturingLogger log_;
};

TEST_F(GamepadService, ConnectsUpdatesAndDisconnects) {
  auto service = VigemService::create();
  EXPECT_FALSE(service->is_connected());
  ASSERT_TRUE(service->connect_xbox360());
  EXPECT_TRUE(service->is_connected());
  ASSERT_EQ(bus_.plugged.size(), 1u);
  EXPECT_EQ(bus_.plugged.begin()->first, 1u);

  VigemXboxGamepadState state{0x1000, 255, 0, -32768, 32767, 0, -1};
  ASSERT_TRUE(service->update_gamepad(state));
  auto reports = bus_.requests_of(gb::kXusbSubmitReport);
  ASSERT_EQ(reports.size(), 1u);
  // The report is little-endian: its size 20, serial 1, then the state. 0x1000 becomes 00 10,
  // -32768 becomes 00 80, 32767 becomes ff 7f and -1 becomes ff ff.
  EXPECT_EQ(reports[0].bytes,
            (std::vector<uint8_t>{20,  0, 0,    0,    1,    0,    0, 0, 0x00, 0x10,
                                  255, 0, 0x00, 0x80, 0xff, 0x7f, 0, 0, 0xff, 0xff}));
  // Every request of the target went with its event.
  for (const auto& r : bus_.requests) {
    if (r.code != gb::kCheckVersion) {
      EXPECT_NE(r.event, nullptr) << r.code;
    }
  }

  ASSERT_TRUE(service->disconnect());
  EXPECT_FALSE(service->is_connected());
  EXPECT_EQ(bus_.requests_of(gb::kUnplugTarget).size(), 1u);
  EXPECT_TRUE(bus_.plugged.empty());
  // Opens and closes are compared with each other, not with a fixed number, so what counts is that
  // no handle or event is left over.
  EXPECT_EQ(bus_.closed, bus_.opened);
  EXPECT_EQ(bus_.events_closed, bus_.events_made);

  // Not connected: disconnecting again does nothing, a report is refused.
  size_t requests = bus_.requests.size();
  ASSERT_TRUE(service->disconnect());
  EXPECT_EQ(error_of(service->update_gamepad({})),
            "ViGEm not connected; call connect_xbox360 first");
  EXPECT_EQ(bus_.requests.size(), requests);
}

TEST_F(GamepadService, ASecondConnectLeavesTheBusAlone) {
  auto service = VigemService::create();
  ASSERT_TRUE(service->connect_xbox360());
  size_t requests = bus_.requests.size();
  ASSERT_TRUE(service->connect_xbox360());
  EXPECT_EQ(bus_.requests.size(), requests);
  EXPECT_EQ(bus_.opened, 1);
  // The whole log is compared, so the first connect must leave no record and the second exactly
  // one.
  EXPECT_EQ(log_.records(), (std::vector<logging::CapturedRecord>{
                                {logging::Level::Info, "skyloom_core::api::services::vigem_service",
                                 "ViGEm virtual Xbox 360 is already connected"}}));
}

TEST_F(GamepadService, FailedConnectsLeaveNothingBehind) {
  const struct {
    const char* name;
    void (*script)(FakeGamepadBus&);
    const char* text;
    size_t unplugs;
  } cases[] = {
      {"no bus", [](FakeGamepadBus& b) { b.paths.clear(); }, "ViGEm connect failed: bus not found",
       0},
      {"open", [](FakeGamepadBus& b) { b.open_errors[b.paths[0]] = 5; },
       "ViGEm connect failed: bus access failed: 5", 0},
      {"lookup", [](FakeGamepadBus& b) { b.lookup_error = 13; },
       "ViGEm connect failed: win error: 13", 0},
      {"version", [](FakeGamepadBus& b) { b.old_versions.insert(b.paths[0]); },
       "ViGEm connect failed: bus version mismatch", 0},
      {"slots", [](FakeGamepadBus& b) { b.errors[gb::kPlugInTarget] = gb::kErrorSerialInUse; },
       "ViGEm plugin failed: no free slot", 0},
      {"plug-in, bus gone", [](FakeGamepadBus& b) { b.errors[gb::kPlugInTarget] = 1167; },
       "ViGEm plugin failed: win error: 1167", 0},
      {"plug-in, timed out",
       [](FakeGamepadBus& b) { b.errors[gb::kPlugInTarget] = platform::kErrorRequestTimedOut; },
       "ViGEm plugin failed: bus access failed: 1460", 0},
      {"ready", [](FakeGamepadBus& b) { b.errors[gb::kWaitDeviceReady] = 1167; },
       "ViGEm wait_ready failed: win error: 1167", 1},
  };
  for (const auto& c : cases) {
    FakeGamepadBus bus;
    c.script(bus);
    platform::gamepad_bus_devices().install(&bus);
    auto service = VigemService::create();
    EXPECT_EQ(error_of(service->connect_xbox360()), c.text) << c.name;
    EXPECT_FALSE(service->is_connected()) << c.name;
    EXPECT_EQ(bus.requests_of(gb::kUnplugTarget).size(), c.unplugs) << c.name;
    EXPECT_TRUE(bus.plugged.empty()) << c.name;
    EXPECT_EQ(bus.closed, bus.opened) << c.name;
    EXPECT_EQ(bus.events_closed, bus.events_made) << c.name;
  }
}

TEST_F(GamepadService, FailedReportsKeepTheConnection) {
  auto service = VigemService::create();
  ASSERT_TRUE(service->connect_xbox360());
  // Code 55 has a text of its own, while 31 falls through to the numeric form; neither drops the
  // connection.
  bus_.errors[gb::kXusbSubmitReport] = 55;
  EXPECT_EQ(error_of(service->update_gamepad({})), "ViGEm update failed: target not ready");
  bus_.errors[gb::kXusbSubmitReport] = 31;
  EXPECT_EQ(error_of(service->update_gamepad({})), "ViGEm update failed: win error: 31");
  EXPECT_TRUE(service->is_connected());
}

TEST_F(GamepadService, ConnectsWithoutAnEvent) {
  bus_.no_events = true;
  auto service = VigemService::create();
  ASSERT_TRUE(service->connect_xbox360());
  ASSERT_TRUE(service->update_gamepad({}));
  // Here the version check is included: with no event to be had, every request goes out with a
  // null one and still succeeds.
  for (const auto& r : bus_.requests) EXPECT_EQ(r.event, nullptr) << r.code;
}

TEST_F(GamepadService, TwoServicesHoldTwoControllers) {
  auto first = VigemService::create();
  auto second = VigemService::create();
  ASSERT_TRUE(first->connect_xbox360());
  ASSERT_TRUE(second->connect_xbox360());
  ASSERT_EQ(bus_.plugged.size(), 2u);
  EXPECT_EQ(bus_.plugged.at(1), 1);  // serial 1 through the first device
  EXPECT_EQ(bus_.plugged.at(2), 2);  // the second found serial 1 taken
  ASSERT_TRUE(second->update_gamepad({}));
  auto reports = bus_.requests_of(gb::kXusbSubmitReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].device, 2);
  EXPECT_EQ(gb::read_u32(reports[0].bytes, 4), 2u);
  // Each target speaks on its own event.
  EXPECT_NE(bus_.requests_of(gb::kWaitDeviceReady)[0].event,
            bus_.requests_of(gb::kWaitDeviceReady)[1].event);

  first.reset();  // the last reference goes: its controller leaves, the other stays
  ASSERT_TRUE(bus_.wait_closed(1));
  EXPECT_EQ(bus_.plugged.size(), 1u);
  EXPECT_EQ(bus_.plugged.count(2), 1u);
  EXPECT_TRUE(second->is_connected());
}

TEST_F(GamepadService, AHolderThatThrowsPoisonsTheService) {
  auto service = VigemService::create();
  ASSERT_TRUE(service->connect_xbox360());
  bus_.throw_on = gb::kXusbSubmitReport;
  EXPECT_THROW((void)service->update_gamepad({}), std::runtime_error);
  bus_.throw_on.reset();

  EXPECT_FALSE(service->is_connected());
  for (const auto& outcome :
       {service->connect_xbox360(), service->disconnect(), service->update_gamepad({})})
    EXPECT_EQ(error_of(outcome), "ViGEm service mutex poisoned");
  EXPECT_TRUE(bus_.requests_of(gb::kUnplugTarget).empty());

  // Going away still unplugs and closes.
  service.reset();
  ASSERT_TRUE(bus_.wait_closed(1));
  EXPECT_EQ(bus_.requests_of(gb::kUnplugTarget).size(), 1u);
  EXPECT_TRUE(bus_.plugged.empty());
  EXPECT_EQ(bus_.closed, bus_.opened);
  EXPECT_EQ(bus_.events_closed, bus_.events_made);
}

TEST_F(GamepadService, APoisonedConnectStillClosesAtTeardown) {
  // The wait comes after the plug-in, so the exception leaves a half-made connection that only the
  // service's destruction can clear.
  bus_.throw_on = gb::kWaitDeviceReady;
  auto service = VigemService::create();
  EXPECT_THROW((void)service->connect_xbox360(), std::runtime_error);
  EXPECT_EQ(error_of(service->connect_xbox360()), "ViGEm service mutex poisoned");
  bus_.throw_on = gb::kUnplugTarget;  // teardown swallows this too
  EXPECT_NO_THROW(service.reset());
  EXPECT_TRUE(bus_.plugged.empty());
  EXPECT_EQ(bus_.closed, bus_.opened);
  EXPECT_EQ(bus_.events_closed, bus_.events_made);
}

// A bus that notices two requests of one service in flight at once.
class OverlapWatchingBus final : public platform::GamepadBusDevices {
 public:
  std::atomic<int> inside{0}, most_inside{0}, requests{0}, opened{0}, closed{0};

  tl::expected<std::vector<std::string>, uint32_t> bus_paths() override {
    return std::vector<std::string>{"bus"};
  }
  tl::expected<std::unique_ptr<platform::BusDevice>, uint32_t> open(const std::string&) override {
    ++opened;
    return std::make_unique<Device>(*this);
  }
  std::unique_ptr<platform::BusEvent> create_event() override {
    return std::make_unique<platform::BusEvent>();
  }

 private:
  class Device final : public platform::BusDevice {
   public:
    explicit Device(OverlapWatchingBus& bus) : bus_(bus) {}
    ~Device() override { ++bus_.closed; }
    uint32_t ioctl(uint32_t, std::span<uint8_t>, platform::BusEvent*) override {
      int now = ++bus_.inside;
      for (int seen = bus_.most_inside;
           now > seen && !bus_.most_inside.compare_exchange_weak(seen, now);) {
      }
      for (int i = 0; i < 50; ++i) std::this_thread::yield();  // a request takes a while
      --bus_.inside;
      ++bus_.requests;
      return 0;
    }

   private:
    OverlapWatchingBus& bus_;
  };
};

TEST(GamepadServiceThreads, CallsOfOneServiceNeverOverlapOnTheBus) {
  OverlapWatchingBus bus;
  platform::gamepad_bus_devices().install(&bus);
  {
    auto service = VigemService::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          switch ((i + t) % 4) {
            case 0: (void)service->connect_xbox360(); break;
            case 1: (void)service->update_gamepad({}); break;
            case 2: (void)service->disconnect(); break;
            default: (void)service->is_connected();
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // The last controller leaves on a pool thread.
  while (bus.closed < bus.opened) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  platform::gamepad_bus_devices().install(nullptr);
  EXPECT_GT(bus.requests, 0);
  EXPECT_EQ(bus.most_inside, 1);
}

}  // namespace
}  // namespace skyloom::api
