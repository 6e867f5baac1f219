// The glasses service through the exports on either system: the rows without a service, and
// the service's rows with whatever USB bus the machine has (none under wine).

#include <gtest/gtest.h>

#include <string>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr int32_t kHasNativeUltrawide = 6, kListUsbDevices = 7, kNew = 8, kSetListener = 9,
                  kUsbDevicesToJson = 10;

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

TEST(GlassesRows, StaticRowsAnswerTheirBytes) {
  install_fake_dart();
  EXPECT_EQ(call_and_wait(kHasNativeUltrawide, cat({u16_bytes(0x1201), u16_bytes(0x35CA)})),
            ok({0x01}));
  EXPECT_EQ(call_and_wait(kHasNativeUltrawide, cat({u16_bytes(0x0435), u16_bytes(0x1234)})),
            ok({0x00}));
  Bytes device = cat({u16_bytes(0x35CA),
                      u16_bytes(0x1011),
                      wire_text("V\"1"),
                      wire_text(""),
                      wire_text("S"),
                      i32_bytes(1),
                      {0x02},
                      wire_text("")});
  std::string json =
      R"([{"vendor_id":13770,"product_id":4113,"product_string":"V\"1","manufacturer_string":"",)"
      R"("serial_number":"S","interfaces":[{"interface_number":2,"interface_string":""}]}])";
  EXPECT_EQ(call_and_wait(kUsbDevicesToJson, cat({i32_bytes(1), device})), ok(wire_text(json)));
  EXPECT_EQ(call_and_wait(kUsbDevicesToJson, i32_bytes(0)), ok(wire_text("[]")));
}

// The listing answers a list; the listener answers success, and its stream either stays open
// (the watch registered) or says why it could not start and closes.
TEST(GlassesRows, ServiceRowsAnswerOnThisMachine) {
  install_fake_dart();
  Bytes created = call_and_wait(kNew, {});
  ASSERT_EQ(created.size(), 13u);
  EXPECT_EQ(created.at(0), 0);
  EXPECT_EQ(Bytes(created.begin() + 9, created.end()), i32_bytes(64));
  uint64_t service = read_u64(created, 1);
  auto retain = reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_retain_GlassesService"));
  ASSERT_NE(retain, nullptr);

  retain(service);
  Bytes listed = call_and_wait(kListUsbDevices, u64_bytes(service));
  ASSERT_GE(listed.size(), 5u);
  EXPECT_EQ(listed.at(0), 0);

  int64_t stream = new_port();
  retain(service);
  EXPECT_EQ(
      call_and_wait(kSetListener, cat({u64_bytes(service), wire_text(std::to_string(stream))})),
      kOk);
  if (auto item = next_message(stream, std::chrono::milliseconds(500))) {
    ASSERT_EQ(item->at(0), 1);
    EXPECT_EQ(message_text(*item).rfind("Failed to start USB device watcher: ", 0), 0u)
        << message_text(*item);
    EXPECT_EQ(next_message(stream), Bytes{0x02});
  }
}

}  // namespace
}  // namespace fake_ui
