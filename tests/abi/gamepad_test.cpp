// The gamepad calls through the exports on a machine without the bus driver (Linux without a
// simulated bus; wine, whose device lookup finds no bus): the service answers every text of that
// road and stays not connected.

#include <gtest/gtest.h>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr int32_t kConnect = 28, kDisconnect = 29, kIsConnected = 30, kNew = 31, kUpdate = 32;

using RefEntry = void (*)(uint64_t);
RefEntry ref_entry(const char* name) { return reinterpret_cast<RefEntry>(core_symbol(name)); }

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// A method call as the UI makes it: retain for the reference the call takes.
Bytes call_on(uint64_t service, int32_t id, const Bytes& args = {}) {
  ref_entry("opaque_retain_VigemService")(service);
  return call_and_wait(id, cat({u64_bytes(service), args}));
}

Bytes error(std::string_view text) { return cat({{0x01}, wire_text(text)}); }

TEST(GamepadCalls, WithoutTheBusDriver) {
  install_fake_dart();
  Bytes created = call_and_wait(kNew, {});
  ASSERT_EQ(created.size(), 13u);
  ASSERT_EQ(created[0], 0);
  EXPECT_EQ(Bytes(created.begin() + 9, created.end()), i32_bytes(96));  // the size hint
  uint64_t service = read_u64(created, 1);

  EXPECT_EQ(call_on(service, kConnect), error("ViGEm connect failed: bus not found"));
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x00}));
  const Bytes report = cat({u16_bytes(0x1000), {0xff, 0x00}, zeros(8)});
  EXPECT_EQ(call_on(service, kUpdate, report),
            error("ViGEm not connected; call connect_xbox360 first"));
  EXPECT_EQ(call_on(service, kDisconnect), kOk);
  EXPECT_EQ(call_on(service, kIsConnected), ok({0x00}));

  // A short report is a malformed argument.
  Bytes short_report = call_on(service, kUpdate, zeros(11));
  EXPECT_EQ(short_report[0], 3);
  ref_entry("opaque_release_VigemService")(service);
}

}  // namespace
}  // namespace fake_ui
