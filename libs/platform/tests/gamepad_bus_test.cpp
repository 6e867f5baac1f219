#include "platform/gamepad_bus.hpp"

#include <gtest/gtest.h>

#include "platform/testing/fake_gamepad_bus.hpp"

namespace platform {
namespace {

using gamepad_bus::XusbReport;
using testing_support::FakeGamepadBus;
using Bytes = std::vector<uint8_t>;
using Kind = BusError::Kind;

// Hex bytes, "10 00 00 00" -> {0x10, 0, 0, 0}.
Bytes hex(std::string_view text) {
  Bytes out;
  // Takes steps of three characters, two digits and a space: "10 00" is read at 0 and 3. The last
  // byte needs no space after it, and an empty text gives no bytes.
  for (size_t i = 0; i + 1 < text.size() + 1; i += 3)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(BusError, Texts) {
  const struct {
    BusError error;
    const char* text;
  } cases[] = {
      {{Kind::Win, 1167}, "win error: 1167"},
      {{Kind::BusNotFound}, "bus not found"},
      {{Kind::BusAccessFailed, 5}, "bus access failed: 5"},
      {{Kind::VersionMismatch}, "bus version mismatch"},
      {{Kind::NoFreeSlot}, "no free slot"},
      {{Kind::AlreadyConnected}, "already connected"},
      {{Kind::NotPluggedIn}, "not plugged in"},
      {{Kind::TargetNotReady}, "target not ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(GamepadBusRequests, CodesAndLayouts) {
  // Each request begins with its own length in bytes, then the version or the serial, with the low
  // byte first. The plug-in request has 16 bytes (0x10), and 0x045E appears in it as 5e 04.
  EXPECT_EQ(gamepad_bus::check_version_request(1), hex("08 00 00 00 01 00 00 00"));
  EXPECT_EQ(gamepad_bus::plug_in_request(3, 0, 0x045E, 0x028E),
            hex("10 00 00 00 03 00 00 00 00 00 00 00 5e 04 8e 02"));
  EXPECT_EQ(gamepad_bus::wait_ready_request(3), hex("08 00 00 00 03 00 00 00"));
  EXPECT_EQ(gamepad_bus::unplug_request(3), hex("08 00 00 00 03 00 00 00"));
  // The values are chosen for their edges: -32768 becomes 00 80, 32767 becomes ff 7f and -2
  // becomes fe ff. The length is 4 + 4 + 12 = 20 bytes, 0x14.
  XusbReport report{0x1001, 0x20, 0xff, -32768, 32767, -2, 1};
  EXPECT_EQ(gamepad_bus::submit_report_request(3, report),
            hex("14 00 00 00 03 00 00 00 01 10 20 ff 00 80 ff 7f fe ff 01 00"));
}

TEST(ConnectBus, ChecksTheVersionOnTheFirstBusThatOpens) {
  FakeGamepadBus bus;
  bus.paths = {"a", "b", "c"};
  // "a" refuses to open, "b" is used and "c" is not tried, hence the single open and the single
  // request below.
  bus.open_errors["a"] = 5;
  auto connection = connect_bus(bus);
  ASSERT_TRUE(connection);
  ASSERT_EQ(bus.requests.size(), 1u);
  EXPECT_EQ(bus.requests[0].code, 0x002AA00Cu);
  EXPECT_EQ(bus.requests[0].bytes, hex("08 00 00 00 01 00 00 00"));
  EXPECT_EQ(bus.requests[0].event, nullptr);  // before any target's event exists
  EXPECT_EQ(bus.opened, 1);
}

TEST(ConnectBus, Failures) {
  const struct {
    const char* name;
    void (*script)(FakeGamepadBus&);
    BusError error;
  } cases[] = {
      {"no bus", [](FakeGamepadBus& b) { b.paths.clear(); }, {Kind::BusNotFound}},
      {"lookup fails", [](FakeGamepadBus& b) { b.lookup_error = 13; }, {Kind::Win, 13}},
      {"open fails",
       [](FakeGamepadBus& b) { b.open_errors[b.paths[0]] = 5; },
       {Kind::BusAccessFailed, 5}},
      {"old bus",
       [](FakeGamepadBus& b) { b.old_versions.insert(b.paths[0]); },
       {Kind::VersionMismatch}},
      {"the check times out",
       [](FakeGamepadBus& b) { b.errors[gamepad_bus::kCheckVersion] = kErrorRequestTimedOut; },
       {Kind::BusAccessFailed, 1460}},
  };
  for (const auto& c : cases) {
    FakeGamepadBus bus;
    c.script(bus);
    auto connection = connect_bus(bus);
    ASSERT_FALSE(connection) << c.name;
    EXPECT_EQ(connection.error(), c.error) << c.name;
    EXPECT_EQ(bus.opened, bus.closed) << c.name;
  }

  // A refused version passes over to the next bus.
  FakeGamepadBus bus;
  bus.paths = {"old", "new"};
  bus.old_versions = {"old"};
  auto connection = connect_bus(bus);
  ASSERT_TRUE(connection);
  EXPECT_EQ(bus.opened, 2);
  EXPECT_EQ(bus.closed, 1);
}

// A target on a fresh connection to the fake bus.
struct TargetFixture {
  // Declared before the target so that it is destroyed after it: the target's destructor still
  // sends its unplug request to this bus.
  FakeGamepadBus bus;
  std::optional<Xbox360Target> target;
  // Borrowed, only to compare with what requests carry. The target owns the event, so this must
  // not be followed once the target is gone.
  const BusEvent* event = nullptr;

  void make() {
    auto connection = connect_bus(bus);
    // A failed ASSERT here returns from make() only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(connection);
    auto e = bus.create_event();
    event = e.get();
    target.emplace(std::move(*connection), std::move(e), 0x045E, 0x028E);
    // Drops the version check made while connecting, so that tests count only the target's own
    // requests.
    bus.requests.clear();
  }
};

TEST(Xbox360Target, PlugsInAtTheFirstFreeSerialAndSpeaksOnItsEvent) {
  TargetFixture f;
  f.bus.taken = {1, 2};  // other controllers hold the first two
  ASSERT_NO_FATAL_FAILURE(f.make());
  ASSERT_TRUE(f.target->plug_in());
  EXPECT_EQ(f.target->serial(), 3u);
  ASSERT_TRUE(f.target->wait_ready());
  ASSERT_TRUE(f.target->submit_report({0x8000, 1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(f.target->unplug());
  // Serial 0 means not plugged in.
  EXPECT_EQ(f.target->serial(), 0u);

  // The first three are the search for a free serial, found in bytes 4 to 7: 1 and 2 are refused
  // and 3 is accepted. From then on every request carries 3.
  const struct {
    uint32_t code;
    Bytes bytes;
  } expected[] = {
      {0x002AA004, hex("10 00 00 00 01 00 00 00 00 00 00 00 5e 04 8e 02")},
      {0x002AA004, hex("10 00 00 00 02 00 00 00 00 00 00 00 5e 04 8e 02")},
      {0x002AA004, hex("10 00 00 00 03 00 00 00 00 00 00 00 5e 04 8e 02")},
      {0x002AA010, hex("08 00 00 00 03 00 00 00")},
      {0x002AA808, hex("14 00 00 00 03 00 00 00 00 80 01 02 03 00 04 00 05 00 06 00")},
      {0x002AA008, hex("08 00 00 00 03 00 00 00")},
  };
  ASSERT_EQ(f.bus.requests.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(f.bus.requests[i].code, expected[i].code) << i;
    EXPECT_EQ(f.bus.requests[i].bytes, expected[i].bytes) << i;
    EXPECT_EQ(f.bus.requests[i].event, f.event) << i;
  }
}

TEST(Xbox360Target, WithoutAnEventItsRequestsCompleteOnTheDevice) {
  TargetFixture f;
  f.bus.no_events = true;
  ASSERT_NO_FATAL_FAILURE(f.make());
  ASSERT_TRUE(f.target->plug_in());
  ASSERT_EQ(f.bus.requests.size(), 1u);
  EXPECT_EQ(f.bus.requests[0].event, nullptr);
}

TEST(Xbox360Target, FindsNoFreeSlotWhenTheBusRefusesEverySerial) {
  for (uint32_t taken : {gamepad_bus::kErrorSerialInUse, gamepad_bus::kErrorAlreadyExists}) {
    TargetFixture f;
    f.bus.errors[gamepad_bus::kPlugInTarget] = taken;
    ASSERT_NO_FATAL_FAILURE(f.make());
    auto plugged = f.target->plug_in();
    ASSERT_FALSE(plugged) << taken;
    EXPECT_EQ(plugged.error(), BusError{Kind::NoFreeSlot}) << taken;
    EXPECT_EQ(f.target->serial(), 0u) << taken;
    ASSERT_EQ(f.bus.requests.size(), kMaxTargetSerial) << taken;
    EXPECT_EQ(gamepad_bus::read_u32(f.bus.requests.back().bytes, 4), kMaxTargetSerial) << taken;
  }
}

// Only a taken serial sends the search on: any other refusal would come for every serial.
TEST(Xbox360Target, PlugInEndsAtARefusalOtherThanATakenSerial) {
  const struct {
    const char* name;
    uint32_t error;
    BusError expected;
  } cases[] = {
      {"the bus went away", 1167, {Kind::Win, 1167}},
      {"the bus refuses the request", 1, {Kind::Win, 1}},
      {"the request timed out", kErrorRequestTimedOut, {Kind::BusAccessFailed, 1460}},
  };
  for (const auto& c : cases) {
    TargetFixture f;
    ASSERT_NO_FATAL_FAILURE(f.make());
    f.bus.errors[gamepad_bus::kPlugInTarget] = c.error;
    auto plugged = f.target->plug_in();
    ASSERT_FALSE(plugged) << c.name;
    EXPECT_EQ(plugged.error(), c.expected) << c.name;
    EXPECT_EQ(f.bus.requests.size(), 1u) << c.name;
    EXPECT_EQ(f.target->serial(), 0u) << c.name;
  }
}

TEST(Xbox360Target, RequestFailures) {
  const struct {
    const char* name;
    uint32_t code;  // the request that fails
    uint32_t error;
    BusError expected;
  } cases[] = {
      {"wait-ready", gamepad_bus::kWaitDeviceReady, 31, {Kind::Win, 31}},
      {"report, no device", gamepad_bus::kXusbSubmitReport, 55, {Kind::TargetNotReady}},
      {"report", gamepad_bus::kXusbSubmitReport, 1167, {Kind::Win, 1167}},
      {"unplug", gamepad_bus::kUnplugTarget, 6, {Kind::Win, 6}},
      // A request past its deadline could not reach the bus.
      {"wait-ready, timed out", gamepad_bus::kWaitDeviceReady, 1460, {Kind::BusAccessFailed, 1460}},
      {"report, timed out", gamepad_bus::kXusbSubmitReport, 1460, {Kind::BusAccessFailed, 1460}},
      {"unplug, timed out", gamepad_bus::kUnplugTarget, 1460, {Kind::BusAccessFailed, 1460}},
  };
  for (const auto& c : cases) {
    TargetFixture f;
    ASSERT_NO_FATAL_FAILURE(f.make());
    ASSERT_TRUE(f.target->plug_in()) << c.name;
    f.bus.errors[c.code] = c.error;
    tl::expected<void, BusError> outcome;
    if (c.code == gamepad_bus::kWaitDeviceReady) outcome = f.target->wait_ready();
    if (c.code == gamepad_bus::kXusbSubmitReport) outcome = f.target->submit_report({});
    if (c.code == gamepad_bus::kUnplugTarget) outcome = f.target->unplug();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.expected) << c.name;
  }
}

TEST(Xbox360Target, RequestsOutOfTurn) {
  TargetFixture f;
  ASSERT_NO_FATAL_FAILURE(f.make());
  // The three calls run before the loop looks at any outcome. They are refused from the target's
  // own state, and the bus sees no request.
  for (auto outcome : {f.target->wait_ready(), f.target->submit_report({}), f.target->unplug()})
    EXPECT_EQ(outcome.error(), BusError{Kind::NotPluggedIn});
  EXPECT_TRUE(f.bus.requests.empty());
  ASSERT_TRUE(f.target->plug_in());
  // The second plug-in is refused the same way: the count stays at 1, and the target keeps its
  // serial.
  EXPECT_EQ(f.target->plug_in().error(), BusError{Kind::AlreadyConnected});
  EXPECT_EQ(f.bus.requests.size(), 1u);
}

TEST(Xbox360Target, GoingAwayUnplugsAndClosesWhateverTheBusAnswers) {
  for (bool unplug_throws : {false, true}) {
    TargetFixture f;
    ASSERT_NO_FATAL_FAILURE(f.make());
    ASSERT_TRUE(f.target->plug_in());
    if (unplug_throws) f.bus.throw_on = gamepad_bus::kUnplugTarget;
    // Runs the destructor. An exception from the unplug request must not leave it, as that would
    // end the program, and must not keep the connection and the event from being closed.
    f.target.reset();
    EXPECT_EQ(f.bus.requests_of(gamepad_bus::kUnplugTarget).size(), 1u) << unplug_throws;
    EXPECT_EQ(f.bus.closed, 1) << unplug_throws;
    EXPECT_EQ(f.bus.events_closed, 1) << unplug_throws;
    EXPECT_TRUE(f.bus.plugged.empty()) << unplug_throws;
  }

  // Never plugged in: nothing to unplug.
  TargetFixture f;
  ASSERT_NO_FATAL_FAILURE(f.make());
  f.target.reset();
  EXPECT_TRUE(f.bus.requests.empty());
  EXPECT_EQ(f.bus.closed, 1);
}

}  // namespace
}  // namespace platform
