// The glasses service: identification by the vendors' table, and its rules against a scripted USB
// bus: scans, listings, the watcher's pushes and log lines, and how a watcher ends.

#include "api/services/glasses_service.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "api/codec_api.hpp"
#include "bridge/post.hpp"
#include "logging/capture.hpp"
#include "platform/testing/fake_usb_bus.hpp"
#include "post_recorder.hpp"
#include "wire_bytes.hpp"

namespace skyloom::api {
namespace {

using Kind = tova::ArDeviceType::Kind;
using bridge::testing_support::Bytes;
using platform::UsbDeviceRecord;

// ---- identification ----

TEST(ArDeviceIdentification, FollowsTheVendorsTableRowByRow) {
  const struct {
    uint16_t product, vendor;
    std::optional<Kind> kind;
  } cases[] = {
      // Row 1, any vendor.
      {0x0423, 0x3318, Kind::Xreal},
      {0x0424, 0x1234, Kind::Xreal},
      {0x0425, 0, Kind::Xreal},
      {0x0426, 0x3318, Kind::Xreal},
      {0x0427, 0x3318, Kind::Xreal},
      {0x0428, 0x3318, Kind::Xreal},
      {0x0431, 0x3318, Kind::Xreal},
      {0x0432, 0xFFFF, Kind::Xreal},
      // Row 2, any vendor, even one of a later row.
      {0x0435, 0x1234, Kind::XrealOne},
      {0x0436, 0x3318, Kind::XrealOne},
      {0x0437, 0x3318, Kind::XrealOne},
      {0x0438, 0x3318, Kind::XrealOne},
      {0x043D, 0x3318, Kind::XrealOne},
      {0x043E, 0x3318, Kind::XrealOne},
      {0x1D9C, 0x3318, Kind::XrealOne},
      {0x1D9D, 0x04D2, Kind::XrealOne},
      // Row 3: two exact pairs.
      {0x573C, 0x0486, Kind::Nreal},
      {0x0680, 0x05A9, Kind::Nreal},
      {0x0680, 0x0486, std::nullopt},
      {0x573C, 0x05A9, std::nullopt},
      // Row 4: vendor 35CA with its products only.
      {0x1011, 0x35CA, Kind::Viture},
      {0x1013, 0x35CA, Kind::Viture},
      {0x1015, 0x35CA, Kind::Viture},
      {0x1017, 0x35CA, Kind::Viture},
      {0x1019, 0x35CA, Kind::Viture},
      {0x101B, 0x35CA, Kind::Viture},
      {0x101D, 0x35CA, Kind::Viture},
      {0x1101, 0x35CA, Kind::Viture},
      {0x1104, 0x35CA, Kind::Viture},
      {0x1121, 0x35CA, Kind::Viture},
      {0x1131, 0x35CA, Kind::Viture},
      {0x1141, 0x35CA, Kind::Viture},
      {0x1151, 0x35CA, Kind::Viture},
      {0x1201, 0x35CA, Kind::Viture},
      {0x1211, 0x35CA, Kind::Viture},
      {0x1012, 0x35CA, std::nullopt},
      {0x1011, 0x35CB, std::nullopt},
      {0xAF50, 0x35CA, std::nullopt},
      // Row 5: vendor 04D2 with anything, before row 6.
      {0x0000, 0x04D2, Kind::Rokid},
      {0xAF50, 0x04D2, Kind::Rokid},
      // Row 6.
      {0xAF50, 0x3941, Kind::RayNeo},
      {0xAF50, 0x1BBB, Kind::RayNeo},
      {0xAF51, 0x3941, std::nullopt},
      {0xAF50, 0x1BBC, std::nullopt},
      // Boundaries of rows 1 and 2.
      {0x0422, 0x3318, std::nullopt},
      {0x0429, 0x3318, std::nullopt},
      {0x0430, 0x3318, std::nullopt},
      {0x0433, 0x3318, std::nullopt},
      {0x0434, 0x3318, std::nullopt},
      {0x0439, 0x3318, std::nullopt},
      {0x043C, 0x3318, std::nullopt},
      {0x043F, 0x3318, std::nullopt},
      {0x1D9B, 0x3318, std::nullopt},
      {0x1D9E, 0x3318, std::nullopt},
      {0x0000, 0x0000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto type = ar_device_type_from_usb_ids(c.product, c.vendor);
    std::string what = fmt::format("product {:04X} vendor {:04X}", c.product, c.vendor);
    ASSERT_EQ(type.has_value(), c.kind.has_value()) << what;
    if (type) {
      EXPECT_EQ(type->kind, *c.kind) << what;
    }
  }
}

TEST(ArDeviceIdentification, NativeUltrawideAnd3DofOnlyForTheirPairs) {
  const struct {
    uint16_t product, vendor;
    bool yes;
  } cases[] = {
      {0x1201, 0x35CA, true},  {0x1211, 0x35CA, true},  {0x1011, 0x35CA, false},
      {0x1151, 0x35CA, false}, {0x0435, 0x3318, true},  {0x0436, 0x3318, true},
      {0x0437, 0x3318, true},  {0x0438, 0x3318, true},  {0x043D, 0x3318, true},
      {0x043E, 0x3318, true},  {0x1D9C, 0x3318, true},  {0x1D9D, 0x3318, true},
      {0x0423, 0x3318, false}, {0x0435, 0x1234, false}, {0x1201, 0x3318, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GlassesService::has_native_ultrawide_and_3dof(c.product, c.vendor), c.yes)
        << fmt::format("product {:04X} vendor {:04X}", c.product, c.vendor);
}

UsbDeviceRecord record(uint32_t id, uint16_t vendor, uint16_t product) {
  return UsbDeviceRecord{id, vendor, product, std::nullopt, std::nullopt, std::nullopt, {}};
}

ArDevice glasses(uint32_t id, uint16_t vendor, uint16_t product) {
  auto type = ar_device_type_from_usb_ids(product, vendor);
  EXPECT_TRUE(type);
  return ar_device_from_usb(record(id, vendor, product), *type);
}

TEST(ArDeviceIdentification, NamesGlassesByTypeAndDecimalProductId) {
  ArDevice device = glasses(12, 0x3318, 0x0423);
  EXPECT_EQ(device.id, "DeviceId(12)");
  EXPECT_EQ(device.name, "Xreal (#1059)");
  EXPECT_EQ(device.type_name, "Xreal");
  EXPECT_EQ(device.vendor_id, 0x3318);
  EXPECT_EQ(device.product_id, 0x0423);
  EXPECT_EQ(device.device_type.kind, Kind::Xreal);
  EXPECT_EQ(glasses(7, 0x3941, 0xAF50).name, "RayNeo (#44880)");
}

TEST(UsbDevicesToJson, WritesCompactArraysWithEveryKeyInOrder) {
  std::vector<UsbDeviceInfo> devices = {
      {0x35CA, 0x1011, "Viture \"Pro\"", "", "", {{0, "HID"}, {3, ""}}},
      {1, 2, "", "", "", {}},
  };
  EXPECT_EQ(GlassesService::usb_devices_to_json(devices),
            R"([{"vendor_id":13770,"product_id":4113,"product_string":"Viture \"Pro\"",)"
            R"("manufacturer_string":"","serial_number":"","interfaces":[{"interface_number":0,)"
            R"("interface_string":"HID"},{"interface_number":3,"interface_string":""}]},)"
            R"({"vendor_id":1,"product_id":2,"product_string":"","manufacturer_string":"",)"
            R"("serial_number":"","interfaces":[]}])");
  EXPECT_EQ(GlassesService::usb_devices_to_json({}), "[]");
}

// ---- the service against a scripted bus ----

using post_recorder::next_message;

Bytes item(const std::vector<ArDevice>& devices) {
  Bytes out = {0x00};
  Bytes list = bridge::testing_support::encoded(devices);
  out.insert(out.end(), list.begin(), list.end());
  return out;
}
Bytes error_item(std::string_view text) {
  Bytes out = {0x01};
  Bytes s = bridge::testing_support::encoded(std::string(text));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
const Bytes kStreamClosed = {0x02};

class GlassesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::usb_devices().install(&bus_);
    logging::set_logger(&log_);
    bridge::store_post_function(&post_recorder::record_post);
  }
  void TearDown() override {
    // Every watcher has ended: none touches the bus or the logger after the test.
    EXPECT_TRUE(bus_.wait_live_streams(0));
    bridge::store_post_function(nullptr);
    logging::set_logger(nullptr);
    platform::usb_devices().install(nullptr);
  }

  // The service's records as "LEVEL: message" lines.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& r : log_.records())
      if (r.target == kGlassesLogTarget)
        lines.push_back(std::string(logging::level_name(r.level)) + ": " + r.message);
    return lines;
  }

  static int64_t new_port() { return post_recorder::new_port(); }

  platform::testing_support::FakeUsbBus bus_;
  logging::CapturingLogger log_;
};

TEST_F(GlassesServiceTest, ScanReplacesTheStoredListOnlyWhenItFindsGlasses) {
  GlassesService service = GlassesService::create();
  bus_.set_devices({record(1, 0x1D6B, 0x0002), record(2, 0x3318, 0x0424), record(3, 0x04D2, 1)});
  std::vector<ArDevice> both = {glasses(2, 0x3318, 0x0424), glasses(3, 0x04D2, 1)};
  EXPECT_EQ(service.get_connected_devices(), both);
  // No glasses now: the stored list answers, unchanged.
  bus_.set_devices({record(1, 0x1D6B, 0x0002)});
  EXPECT_EQ(service.get_connected_devices(), both);
  // A failed listing is logged and answers the stored list too.
  bus_.fail_list("bus gone");
  EXPECT_EQ(service.get_connected_devices(), both);
  // Glasses again: the scan's list replaces the stored one, dropping what it did not see.
  bus_.set_devices({record(3, 0x04D2, 1)});
  EXPECT_EQ(service.get_connected_devices(), (std::vector<ArDevice>{glasses(3, 0x04D2, 1)}));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR: Failed to list USB devices: bus gone"});

  // Every service has a list of its own.
  GlassesService other = GlassesService::create();
  bus_.set_devices({});
  EXPECT_TRUE(other.get_connected_devices().empty());
  EXPECT_EQ(service.get_connected_devices().size(), 1u);
}

TEST_F(GlassesServiceTest, ListsEveryDeviceWithEmptyTextsForMissingOnes) {
  GlassesService service = GlassesService::create();
  UsbDeviceRecord full{9, 0x35CA, 0x1011, "Viture", "Maker", "S1", {{0, "HID"}, {2, std::nullopt}}};
  bus_.set_devices({full, record(1, 0x1D6B, 0x0002)});
  std::vector<UsbDeviceInfo> expected = {
      {0x35CA, 0x1011, "Viture", "Maker", "S1", {{0, "HID"}, {2, ""}}},
      {0x1D6B, 0x0002, "", "", "", {}}};
  EXPECT_EQ(service.list_usb_devices(), expected);
  EXPECT_TRUE(service.get_connected_devices().size() == 1);
  bus_.fail_list("no bus");
  EXPECT_TRUE(service.list_usb_devices().empty());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"ERROR: Failed to list USB devices: no bus"});
}

TEST_F(GlassesServiceTest, WatcherPushesTheListAfterEveryChangeAndEndsWithTheItem) {
  GlassesService service = GlassesService::create();
  int64_t port = new_port();
  service.set_listener(bridge::EventSink::on_port(port));
  ASSERT_EQ(bus_.watches_started(), 1u);

  ArDevice a = glasses(261, 0x3318, 0x0435), b = glasses(300, 0x35CA, 0x1201);
  bus_.connect(0, record(261, 0x3318, 0x0435));
  EXPECT_EQ(next_message(port), item({a}));
  // Silent: the same id again, a device that is not glasses, a removal of an unknown id.
  bus_.connect(0, record(261, 0x3318, 0x0435));
  bus_.connect(0, record(5, 0x1D6B, 0x0002));
  bus_.disconnect(0, 77);
  bus_.connect(0, record(300, 0x35CA, 0x1201));
  EXPECT_EQ(next_message(port), item({a, b}));
  bus_.disconnect(0, 261);
  EXPECT_EQ(next_message(port), item({b}));
  // The watcher's changes are the service's list.
  bus_.set_devices({});
  EXPECT_EQ(service.get_connected_devices(), std::vector<ArDevice>{b});
  bus_.end(0);
  EXPECT_EQ(next_message(port), error_item("USB hotplug watcher stream ended."));
  EXPECT_EQ(next_message(port), kStreamClosed);
  EXPECT_TRUE(bus_.wait_live_streams(0));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO: Device Connected (ID: DeviceId(261))",
                             "INFO: Device Connected (ID: DeviceId(300))",
                             "INFO: ArDevice Disconnected: DeviceId(261)",
                             "INFO: USB hotplug watcher stream ended.",
                         }));
  EXPECT_FALSE(next_message(port, std::chrono::milliseconds(50)));
}

// Mended: the UI learns why its stream closes at once.
TEST_F(GlassesServiceTest, AWatchThatCannotStartSaysWhyBeforeTheStreamCloses) {
  GlassesService service = GlassesService::create();
  bus_.fail_watch("no notifications here");
  int64_t port = new_port();
  service.set_listener(bridge::EventSink::on_port(port));
  EXPECT_EQ(next_message(port),
            error_item("Failed to start USB device watcher: no notifications here"));
  EXPECT_EQ(next_message(port), kStreamClosed);
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "ERROR: Failed to start USB device watcher: no notifications here"});
}

// Mended: a new listener ends the watcher before it, so none piles up and none misses changes
// that another watcher of the service made first.
TEST_F(GlassesServiceTest, ANewListenerEndsTheWatcherBeforeIt) {
  GlassesService service = GlassesService::create();
  int64_t first = new_port(), second = new_port();
  service.set_listener(bridge::EventSink::on_port(first));
  service.set_listener(bridge::EventSink::on_port(second));
  // Ended as a watch that ends: the item, then closed, before the call returned.
  EXPECT_EQ(post_recorder::messages_on(first),
            (std::vector<Bytes>{error_item("USB hotplug watcher stream ended."), kStreamClosed}));
  EXPECT_EQ(bus_.live_streams(), 1);
  EXPECT_TRUE(next_message(first));
  EXPECT_TRUE(next_message(first));
  bus_.connect(0, record(1, 0x04D2, 1));  // the ended watch: nobody reads it
  bus_.connect(1, record(2, 0x04D2, 2));
  EXPECT_EQ(next_message(second), item({glasses(2, 0x04D2, 2)}));
  EXPECT_FALSE(next_message(first, std::chrono::milliseconds(50)));

  // A failed start ends the previous watcher all the same.
  bus_.fail_watch("gone");
  int64_t third = new_port();
  service.set_listener(bridge::EventSink::on_port(third));
  EXPECT_EQ(next_message(second), error_item("USB hotplug watcher stream ended."));
  EXPECT_EQ(next_message(second), kStreamClosed);
  EXPECT_TRUE(bus_.wait_live_streams(0));
}

// Mended: a watcher whose UI port is gone ends and lets go of its registration.
TEST_F(GlassesServiceTest, ARefusedPushEndsTheWatcher) {
  GlassesService service = GlassesService::create();
  int64_t port = new_port();
  post_recorder::refuse_port(port);
  service.set_listener(bridge::EventSink::on_port(port));
  bus_.connect(0, record(4, 0x3941, 0xAF50));
  EXPECT_TRUE(bus_.wait_live_streams(0));
  // The change itself stands.
  bus_.set_devices({});
  EXPECT_EQ(service.get_connected_devices(), std::vector<ArDevice>{glasses(4, 0x3941, 0xAF50)});
}

// A watcher lives on when the UI lets go of its service, with the service's list.
TEST_F(GlassesServiceTest, AWatcherOutlivesItsService) {
  int64_t port = new_port();
  {
    GlassesService service = GlassesService::create();
    service.set_listener(bridge::EventSink::on_port(port));
  }
  bus_.connect(0, record(8, 0x05A9, 0x0680));
  EXPECT_EQ(next_message(port), item({glasses(8, 0x05A9, 0x0680)}));
  bus_.end(0);
  EXPECT_EQ(next_message(port), error_item("USB hotplug watcher stream ended."));
  EXPECT_EQ(next_message(port), kStreamClosed);
}

}  // namespace
}  // namespace skyloom::api
