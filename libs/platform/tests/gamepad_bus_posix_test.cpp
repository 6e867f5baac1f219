// The simulated bus device against the stand-in driver over its real socket: requests that the
// driver leaves unanswered end at their deadline, and their late answers are never taken for the
// answers of later requests.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "gamepad_bus_peer.hpp"
#include "platform/gamepad_bus.hpp"

namespace platform {
namespace {

using Kind = BusError::Kind;

class SimulatedGamepadBus : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-bus-XXXXXX";
    folder_ = ::mkdtemp(name);
    peer_.emplace(folder_ + "/bus.sock");
    ::setenv("SKYLOOM_SIM_GAMEPAD_BUS", peer_->socket_path().c_str(), 1);
  }
  void TearDown() override {
    peer_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A target plugged in through a device of its own.
  std::unique_ptr<Xbox360Target> plugged_target() {
    GamepadBusDevices& devices = gamepad_bus_devices().get();
    auto bus = connect_bus(devices);
    EXPECT_TRUE(bus) << bus.error().text();
    if (!bus) return nullptr;
    auto target =
        std::make_unique<Xbox360Target>(std::move(*bus), devices.create_event(), 0x045E, 0x028E);
    auto plugged = target->plug_in();
    EXPECT_TRUE(plugged) << plugged.error().text();
    return target;
  }

  std::string folder_;
  std::optional<peers::GamepadBusPeer> peer_;
};

TEST_F(SimulatedGamepadBus, AnUnansweredRequestEndsAtItsDeadlineAndItsLateAnswerIsDropped) {
  auto target = plugged_target();
  ASSERT_TRUE(target);
  peer_->fail(gamepad_bus::kXusbSubmitReport, 31);
  peer_->hold(gamepad_bus::kXusbSubmitReport);
  EXPECT_EQ(target->submit_report({}).error(), (BusError{Kind::BusAccessFailed, 1460}));

  // The driver answers the abandoned report now, with its failure; the next requests get their
  // own answers.
  peer_->release_held();
  peer_->fail(gamepad_bus::kXusbSubmitReport, 0);
  EXPECT_TRUE(target->submit_report({}));
  EXPECT_TRUE(target->wait_ready());
  EXPECT_EQ(peer_->requests().size(), 5u);  // version, plug-in, two reports, wait-ready
}

}  // namespace
}  // namespace platform
