// The gamepad calls through the exports against the simulated bus: the stand-in driver listens
// on the socket SKYLOOM_SIM_GAMEPAD_BUS names, and the test checks the requests it received.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "api_bytes.hpp"
#include "fake_dart.hpp"
#include "gamepad_bus_peer.hpp"

namespace fake_ui {
namespace {

// These ids choose the export row that call_and_wait calls, so they must match the library's own
// numbering.
constexpr int32_t kConnect = 28, kDisconnect = 29, kIsConnected = 30, kNew = 31, kUpdate = 32;
constexpr uint32_t kPlugIn = 0x002AA004, kUnplug = 0x002AA008, kCheckVersion = 0x002AA00C,
                   kWaitReady = 0x002AA010, kSubmitReport = 0x002AA808;

using RefEntry = void (*)(uint64_t);
RefEntry ref_entry(const char* name) { return reinterpret_cast<RefEntry>(core_symbol(name)); }

// Little-endian: the loop starts at the highest byte, so 05 01 followed by six zeros gives 0x0105,
// or 261. at() throws when fewer than eight bytes are left.
uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

Bytes error(std::string_view text) { return cat({{0x01}, wire_text(text)}); }

class SimulatedBus : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-bus-XXXXXX";
    folder_ = ::mkdtemp(name);
    bus_ = std::make_unique<peers::GamepadBusPeer>(folder_ + "/bus.sock");
    ::setenv("SKYLOOM_SIM_GAMEPAD_BUS", bus_->socket_path().c_str(), 1);
    install_fake_dart();
  }
  void TearDown() override {
    // The peer goes before the folder that holds its socket. Resetting it again does nothing where
    // a test has already done so.
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static uint64_t create() {
    // 13 bytes are one kind byte, the eight-byte id and the four-byte size hint, so the id starts
    // at offset 1.
    Bytes created = call_and_wait(kNew, {});
    EXPECT_EQ(created.size(), 13u);
    return read_u64(created, 1);
  }
  static Bytes call_on(uint64_t service, int32_t id, const Bytes& args = {}) {
    // The call uses up one reference, so one is added first and the caller's own reference stays.
    ref_entry("opaque_retain_VigemService")(service);
    return call_and_wait(id, cat({u64_bytes(service), args}));
  }
  static void release(uint64_t service) { ref_entry("opaque_release_VigemService")(service); }

  // Waits until the bus has received a request with this code.
  bool received(uint32_t code) const {
    return bus_->wait_until([code](const peers::GamepadBusPeer& bus) {
      for (const auto& r : bus.requests())
        if (r.code == code) return true;
      return false;
    });
  }

  // The requests of one connection: code and bytes.
  std::vector<std::pair<uint32_t, Bytes>> requests_of(int connection) const {
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const auto& r : bus_->requests())
      if (r.connection == connection) out.emplace_back(r.code, r.bytes);
    return out;
  }

  std::string folder_;
  std::unique_ptr<peers::GamepadBusPeer> bus_;
};

TEST_F(SimulatedBus, ConnectUpdateDisconnect) {
  uint64_t service = create();
  EXPECT_EQ(call_on(service, kConnect), kOk);
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x01}));
  auto plugged = bus_->plugged();
  ASSERT_EQ(plugged.size(), 1u);
  EXPECT_EQ(plugged.begin()->first, 1u);
  EXPECT_EQ(plugged.begin()->second.type, 0u);  // a wired Xbox 360 controller
  EXPECT_EQ(plugged.begin()->second.vendor_id, 0x045E);
  EXPECT_EQ(plugged.begin()->second.product_id, 0x028E);

  // A is held, the left trigger full, the left stick to the left, the right stick up.
  const Bytes report = cat({u16_bytes(0x1000),
                            {0xff, 0x00},
                            u16_bytes(0x8000),
                            u16_bytes(0),
                            u16_bytes(0),
                            u16_bytes(0x7fff)});
  // The report is twelve bytes: buttons, one byte per trigger, then four signed 16-bit axes.
  // 0x8000 is -32768, the far left, and 0x7fff is 32767, fully up.
  EXPECT_EQ(call_on(service, kUpdate, report), kOk);
  EXPECT_EQ(call_on(service, kConnect), kOk);  // already connected: the bus hears nothing
  EXPECT_EQ(call_on(service, kDisconnect), kOk);
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x00}));
  ASSERT_TRUE(bus_->wait_until([](const auto& b) { return b.closed_connections() == 1; }));
  EXPECT_TRUE(bus_->plugged().empty());

  // Each request opens with its full length, itself included: 4+4+4+2+2 is 16 for the plug-in and
  // 4+4+12 is 20 for the report. The comparison is exact, so a second plug-in from the repeated
  // connect would fail it.
  const std::vector<std::pair<uint32_t, Bytes>> expected = {
      {kCheckVersion, cat({u32_bytes(8), u32_bytes(1)})},
      {kPlugIn,
       cat({u32_bytes(16), u32_bytes(1), u32_bytes(0), u16_bytes(0x045E), u16_bytes(0x028E)})},
      {kWaitReady, cat({u32_bytes(8), u32_bytes(1)})},
      {kSubmitReport, cat({u32_bytes(20), u32_bytes(1), report})},
      {kUnplug, cat({u32_bytes(8), u32_bytes(1)})},
  };
  EXPECT_EQ(requests_of(1), expected);
  release(service);
}

TEST_F(SimulatedBus, TheLastReleaseUnplugsEachServicesController) {
  uint64_t first = create();
  uint64_t second = create();
  EXPECT_EQ(call_on(first, kConnect), kOk);
  EXPECT_EQ(call_on(second, kConnect), kOk);
  auto plugged = bus_->plugged();
  ASSERT_EQ(plugged.size(), 2u);
  EXPECT_EQ(plugged.at(1).connection, 1);
  EXPECT_EQ(plugged.at(2).connection, 2);  // serial 1 was taken: the bus refused it first

  // Each earlier call gave back its own reference, so this drops the last one and must unplug
  // without a disconnect call.
  release(second);
  ASSERT_TRUE(bus_->wait_until([](const auto& b) { return b.closed_connections() == 1; }));
  EXPECT_EQ(requests_of(2).back(), std::make_pair(kUnplug, cat({u32_bytes(8), u32_bytes(2)})));
  EXPECT_EQ(bus_->plugged().count(1), 1u);
  EXPECT_EQ(call_on(first, kIsConnected), ok({0x01}));
  release(first);
  // The count is cumulative: the close of the second service's connection is still in it.
  ASSERT_TRUE(bus_->wait_until([](const auto& b) { return b.closed_connections() == 2; }));
  EXPECT_TRUE(bus_->plugged().empty());
}

TEST_F(SimulatedBus, FailuresOfTheBusReachTheUi) {
  uint64_t service = create();
  // The peer now fails this request with the given error number; a later fail() with 0 lifts that.
  bus_->fail(kWaitReady, 1167);
  EXPECT_EQ(call_on(service, kConnect), error("ViGEm wait_ready failed: win error: 1167"));
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x00}));
  // The failed connect unplugged its target and closed its device.
  ASSERT_TRUE(bus_->wait_until([](const auto& b) { return b.closed_connections() == 1; }));
  EXPECT_EQ(requests_of(1).back().first, kUnplug);

  bus_->fail(kWaitReady, 0);
  bus_->fail(kSubmitReport, 55);
  EXPECT_EQ(call_on(service, kConnect), kOk);
  // Here the error number becomes a fixed text, and the service stays connected, unlike after a
  // failed connect.
  EXPECT_EQ(call_on(service, kUpdate, zeros(12)), error("ViGEm update failed: target not ready"));
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x01}));
  release(service);

  // A bus that is gone cannot be opened.
  bus_.reset();
  uint64_t late = create();
  Bytes refused = call_on(late, kConnect);
  // rfind from position 0 tests for a prefix; the reason that follows it is left open.
  EXPECT_EQ(message_text(refused).rfind("ViGEm connect failed: bus access failed: ", 0), 0u)
      << message_text(refused);
  release(late);
}

TEST_F(SimulatedBus, ABusThatDiesDuringPlugInEndsTheSearch) {
  uint64_t service = create();
  bus_->die_on(kPlugIn);
  EXPECT_EQ(call_on(service, kConnect), error("ViGEm plugin failed: win error: 1167"));
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x00}));
  size_t plug_ins = 0;
  for (const auto& r : bus_->requests()) plug_ins += r.code == kPlugIn;
  EXPECT_EQ(plug_ins, 1u);
  release(service);
}

// The bus stops answering: the UI's thread never waits for it, and a call waits for it no longer
// than a request's deadline.
TEST_F(SimulatedBus, TheLastReleaseLeavesAnUnansweredUnplugToThePool) {
  uint64_t service = create();
  ASSERT_EQ(call_on(service, kConnect), kOk);
  bus_->hold(kUnplug);
  std::promise<void> released;
  std::thread ui([&] {
    release(service);
    released.set_value();
  });
  bool returned =
      released.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) bus_->release_held();  // let the thread go before failing
  ui.join();
  ASSERT_TRUE(returned) << "the release waited for the bus";
  // The unplug is under way on a pool thread and holds the connection until its deadline.
  ASSERT_TRUE(received(kUnplug));
  EXPECT_EQ(bus_->closed_connections(), 0);
  ASSERT_TRUE(bus_->wait_until([](const auto& b) { return b.closed_connections() == 1; }));
  EXPECT_TRUE(bus_->plugged().empty());
}

TEST_F(SimulatedBus, AnUnansweredReportHoldsTheServiceOnlyUntilItsDeadline) {
  uint64_t service = create();
  ASSERT_EQ(call_on(service, kConnect), kOk);
  bus_->hold(kSubmitReport);
  ref_entry("opaque_retain_VigemService")(service);
  int64_t update = new_port();
  call_primary(kUpdate, update, cat({u64_bytes(service), zeros(12)}));
  ASSERT_TRUE(received(kSubmitReport));
  // Asked while the report hangs, is_connected answers once the report gave up.
  ref_entry("opaque_retain_VigemService")(service);
  int64_t asked = new_port();
  call_primary(kIsConnected, asked, u64_bytes(service));
  EXPECT_EQ(next_message(asked), ok({0x01}));
  EXPECT_EQ(next_message(update), error("ViGEm update failed: bus access failed: 1460"));

  // The bus answers again: the connection carries on.
  bus_->release_held();
  EXPECT_EQ(call_on(service, kUpdate, zeros(12)), kOk);
  release(service);
}

}  // namespace
}  // namespace fake_ui
