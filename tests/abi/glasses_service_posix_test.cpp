// The glasses service through the exports, rows 5 to 10, with the USB bus of the Linux build: a
// sysfs tree built in a temporary folder and the kernel's uevent socket played by a socket pair.
// Each case sets the environment before its first call, so it needs a process of its own.

#include <dirent.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_bytes.hpp"
#include "fake_dart.hpp"
#include "uevent_feeder.hpp"

namespace fake_ui {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kGetConnectedDevices = 5, kListUsbDevices = 7, kNew = 8, kSetListener = 9;

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// Each case gets its own folder as the device root, named in the environment before its first
// call. The tree starts empty, and a case adds devices to it or removes them while the service
// lives. The service handle from construct() is not released by these cases.
class GlassesAbiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-usb-XXXXXX";
    // mkdtemp overwrites the six X's in place, so the name has to be a writable array.
    root_ = ::mkdtemp(name);
    ::setenv("SKYLOOM_USB_DEVICES_ROOT", root_.c_str(), 1);
    install_fake_dart();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Missing parent folders are created, so writing "1-2/idVendor" also makes the device's folder.
  // The text gets a line feed at its end, as sysfs attributes have; the expected answers hold the
  // texts without it, so the library has to strip it.
  void write(const std::string& relative, std::string_view text) {
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text << "\n";
  }
  // The ids are hexadecimal digits without a prefix, the bus and device numbers decimal. The two
  // numbers also make up the device id the service reports: bus 1, device 5 gives 1 * 256 + 5 =
  // 261.
  void add_device(const std::string& name, std::string_view vid, std::string_view pid, int bus,
                  int dev) {
    write(name + "/idVendor", vid);
    write(name + "/idProduct", pid);
    write(name + "/busnum", std::to_string(bus));
    write(name + "/devnum", std::to_string(dev));
  }

  // GlassesService_new: ResultOk, the id, the size hint 64.
  static uint64_t construct() {
    Bytes m = call_and_wait(kNew, {});
    EXPECT_EQ(m.size(), 13u);
    EXPECT_EQ(m.at(0), 0);
    EXPECT_EQ(Bytes(m.begin() + 9, m.end()), i32_bytes(64));
    return read_u64(m, 1);
  }
  // A method call as the UI makes it: the object retained for the reference the call takes.
  static void retain(uint64_t self) {
    auto entry = reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_retain_GlassesService"));
    // ASSERT_NE returns from the function it stands in, which must return void. That is why the
    // retain is not written inside call_method, which returns bytes.
    ASSERT_NE(entry, nullptr);
    entry(self);
  }
  static Bytes call_method(int32_t id, uint64_t self, const Bytes& args = {}) {
    retain(self);
    return call_and_wait(id, cat({u64_bytes(self), args}));
  }

  std::string root_;
};

// One entry of the glasses list. The caller gives the id already computed from bus and device, and
// the number in the name is the product id in decimal: 0x0435 is 1077. The tag goes with the type
// name: 2 for XrealOne, 3 for Rokid, 5 for Viture.
Bytes ar_device(uint32_t id, std::string_view name, std::string_view type, uint16_t vid,
                uint16_t pid, int32_t tag) {
  return cat({wire_text("DeviceId(" + std::to_string(id) + ")"), wire_text(name), wire_text(type),
              u16_bytes(vid), u16_bytes(pid), i32_bytes(tag)});
}

TEST_F(GlassesAbiTest, ListingsReadTheSysfsTree) {
  add_device("1-2", "3318", "0435", 1, 5);
  write("1-2/product", "One");
  write("1-2/manufacturer", "Maker");
  write("1-2/1-2:1.0/bInterfaceNumber", "00");
  write("1-2/1-2:1.0/interface", "IMU");
  // A root hub with no texts and no interfaces. It must appear in the USB listing with empty texts
  // and an interface count of 0, and must not appear among the glasses.
  add_device("usb1", "1d6b", "0002", 1, 1);
  uint64_t service = construct();

  Bytes glasses = cat({wire_text("DeviceId(261)"), wire_text("XrealOne (#1077)"),
                       wire_text("XrealOne"), u16_bytes(0x3318), u16_bytes(0x0435), i32_bytes(2)});
  // This call also fills the service's stored list, which the later calls in this case fall back
  // on.
  EXPECT_EQ(call_method(kGetConnectedDevices, service), ok(cat({i32_bytes(1), glasses})));
  // The serial number was not written for the first device either, so its third text is empty. The
  // interface's number and name come from its own folder inside the device's folder.
  EXPECT_EQ(call_method(kListUsbDevices, service), ok(cat({i32_bytes(2),
                                                           u16_bytes(0x3318),
                                                           u16_bytes(0x0435),
                                                           wire_text("One"),
                                                           wire_text("Maker"),
                                                           wire_text(""),
                                                           i32_bytes(1),
                                                           {0x00},
                                                           wire_text("IMU"),
                                                           u16_bytes(0x1D6B),
                                                           u16_bytes(0x0002),
                                                           wire_text(""),
                                                           wire_text(""),
                                                           wire_text(""),
                                                           i32_bytes(0)})));

  // The glasses gone, the scan finds none and answers the stored list.
  fs::remove_all(fs::path(root_) / "1-2");
  EXPECT_EQ(call_method(kGetConnectedDevices, service), ok(cat({i32_bytes(1), glasses})));
  // No bus at all: nothing listed, no failure.
  ::setenv("SKYLOOM_USB_DEVICES_ROOT", (root_ + "/none").c_str(), 1);
  // The same service now answers differently, so the root is read from the environment at the call
  // and not kept from construction.
  EXPECT_EQ(call_method(kListUsbDevices, service), ok(i32_bytes(0)));
  EXPECT_EQ(call_method(kGetConnectedDevices, service), ok(cat({i32_bytes(1), glasses})));
}

// What this machine's /sys/bus/usb/devices holds, or nothing where the folder does not exist.
TEST_F(GlassesAbiTest, ListsTheMachinesOwnDevices) {
  ::unsetenv("SKYLOOM_USB_DEVICES_ROOT");
  // Counts folders such as "1-2" and leaves out names with a colon such as "1-2:1.0", which are
  // interfaces of a device.
  int32_t devices = 0;
  if (DIR* dir = ::opendir("/sys/bus/usb/devices")) {
    while (dirent* entry = ::readdir(dir))
      if (std::string_view name = entry->d_name;
          name[0] != '.' && name.find(':') == std::string_view::npos)
        ++devices;
    ::closedir(dir);
  }
  uint64_t service = construct();
  Bytes answer = call_method(kListUsbDevices, service);
  // The next line slices five bytes, the kind and the count, so a shorter answer has to stop the
  // test here. Only the count is compared, since the devices differ between machines.
  ASSERT_GE(answer.size(), 5u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5), ok(i32_bytes(devices)));
}

TEST_F(GlassesAbiTest, HotPlugThroughTheUeventSocketEndsWithTheItemAndStreamClosed) {
  peers::UeventFeeder kernel;
  ASSERT_GE(kernel.library_end(), 0);
  ::setenv("SKYLOOM_USB_UEVENT_FD", std::to_string(kernel.library_end()).c_str(), 1);
  add_device("1-2", "3318", "0435", 1, 5);
  uint64_t service = construct();
  int64_t stream = new_port();
  // The port travels as decimal text, not as an eight-byte number.
  EXPECT_EQ(call_method(kSetListener, service, wire_text(std::to_string(stream))), kOk);

  using peers::UeventFeeder;
  // Of these four events only the first and the last give a message. The bind repeats a device
  // already listed and the mouse is no pair of glasses, so an extra message for either would break
  // the comparisons below.
  kernel.send(UeventFeeder::device_event("add", 1, 5, 0x3318, 0x0435, "1-2"));
  kernel.send(UeventFeeder::device_event("bind", 1, 5, 0x3318, 0x0435, "1-2"));
  kernel.send(UeventFeeder::device_event("add", 1, 6, 0x046D, 0xC52B, "1-3"));  // a mouse
  kernel.send(UeventFeeder::device_event("add", 2, 3, 0x35CA, 0x1201, "2-1"));
  Bytes xreal_one = ar_device(261, "XrealOne (#1077)", "XrealOne", 0x3318, 0x0435, 2);
  Bytes viture = ar_device(515, "Viture (#4609)", "Viture", 0x35CA, 0x1201, 5);
  EXPECT_EQ(next_message(stream), ok(cat({i32_bytes(1), xreal_one})));
  // Each item carries the whole list, not just the change. Viture's id is 2 * 256 + 3 = 515.
  EXPECT_EQ(next_message(stream), ok(cat({i32_bytes(2), xreal_one, viture})));
  kernel.send(UeventFeeder::device_event("remove", 1, 6, 0x046D, 0xC52B, "1-3"));
  kernel.send(UeventFeeder::device_event("remove", 1, 5, 0x3318, 0x0435, "1-2"));
  // The mouse's removal was sent first and gives no message, so the next one already lacks the
  // XrealOne.
  EXPECT_EQ(next_message(stream), ok(cat({i32_bytes(1), viture})));
  // The watcher's list is the service's.
  fs::remove_all(fs::path(root_) / "1-2");
  // With its folder gone, the scan finds no glasses and the stored list is the answer. That list
  // holds the Viture, which was never in the tree and can only have come from the watcher.
  EXPECT_EQ(call_method(kGetConnectedDevices, service), ok(cat({i32_bytes(1), viture})));

  kernel.close_kernel_side();
  // The end of the socket gives two messages: an error item with the reason, then the single byte
  // 0x02 that closes the stream.
  EXPECT_EQ(next_message(stream), cat({{0x01}, wire_text("USB hotplug watcher stream ended.")}));
  EXPECT_EQ(next_message(stream), Bytes{0x02});
  EXPECT_TRUE(stays_silent(stream));
}

const Bytes kWatcherEnded = cat({{0x01}, wire_text("USB hotplug watcher stream ended.")});

// A second listener ends the first: its stream ends as an ended watch's, and the new one is fed.
TEST_F(GlassesAbiTest, ASecondListenerClosesTheFirstStream) {
  peers::UeventFeeder kernel;
  ::setenv("SKYLOOM_USB_UEVENT_FD", std::to_string(kernel.library_end()).c_str(), 1);
  uint64_t service = construct();
  int64_t first = new_port(), second = new_port();
  EXPECT_EQ(call_method(kSetListener, service, wire_text(std::to_string(first))), kOk);
  EXPECT_EQ(call_method(kSetListener, service, wire_text(std::to_string(second))), kOk);
  EXPECT_EQ(next_message(first), kWatcherEnded);
  EXPECT_EQ(next_message(first), Bytes{0x02});
  kernel.send(peers::UeventFeeder::device_event("add", 3, 2, 0x04D2, 0x0001, "3-1"));
  EXPECT_EQ(next_message(second),
            ok(cat({i32_bytes(1), ar_device(770, "Rokid (#1)", "Rokid", 0x04D2, 1, 3)})));
  EXPECT_TRUE(stays_silent(first));
}

// Mended: a listener replaced while glasses come and go leaves no ghost. The watcher before
// ends, its stream as an ended watch's, before the new one reads: none of its changes comes
// after the new one's, and the stored list ends as the devices present.
TEST_F(GlassesAbiTest, ReplacingTheListenerDuringHotPlugLeavesNoGhosts) {
  using peers::UeventFeeder;
  UeventFeeder kernel;
  ::setenv("SKYLOOM_USB_UEVENT_FD", std::to_string(kernel.library_end()).c_str(), 1);
  uint64_t service = construct();
  std::vector<int64_t> ports = {new_port()};
  EXPECT_EQ(call_method(kSetListener, service, wire_text(std::to_string(ports[0]))), kOk);

  // Ten glasses plugged in and out, round after round; five stay in at the end.
  constexpr int kRounds = 40, kGlasses = 10, kStayIn = 5;
  auto event = [](std::string_view action, int dev) {
    return UeventFeeder::device_event(action, 1, dev, 0x04D2, static_cast<uint16_t>(dev),
                                      "1-" + std::to_string(dev));
  };
  for (int round = 0; round < kRounds; ++round) {
    for (int dev = 1; dev <= kGlasses; ++dev) kernel.send(event("add", dev));
    for (int dev = 1; dev <= kGlasses; ++dev) kernel.send(event("remove", dev));
  }
  for (int dev = 1; dev <= kStayIn; ++dev) kernel.send(event("add", dev));
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ports.push_back(new_port());
    EXPECT_EQ(call_method(kSetListener, service, wire_text(std::to_string(ports.back()))), kOk);
  }
  // Last, after the flow, one more pair of glasses: once the stored list shows them, every
  // event before them has been applied. The tree holds no glasses: the scan answers the list.
  kernel.send(UeventFeeder::device_event("add", 2, 1, 0x3318, 0x0435, "2-1"));
  Bytes marker = ar_device(513, "XrealOne (#1077)", "XrealOne", 0x3318, 0x0435, 2);
  Bytes stored;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::search(stored.begin(), stored.end(), marker.begin(), marker.end()) == stored.end();) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the last glasses never came";
    stored = call_method(kGetConnectedDevices, service);
  }
  Bytes present = i32_bytes(kStayIn + 1);
  for (uint16_t dev = 1; dev <= kStayIn; ++dev)
    present = cat({present, ar_device(256 + dev, "Rokid (#" + std::to_string(dev) + ")", "Rokid",
                                      0x04D2, dev, 3)});
  EXPECT_EQ(stored, ok(cat({present, marker})));

  // Every replaced stream ended with the item, then closed.
  for (size_t i = 0; i + 1 < ports.size(); ++i) {
    std::vector<Bytes> tail;
    while (auto item = next_message(ports[i])) {
      tail.push_back(*item);
      if (*item == Bytes{0x02}) break;
    }
    ASSERT_GE(tail.size(), 2u) << "stream " << i;
    EXPECT_EQ(tail.back(), Bytes{0x02}) << "stream " << i;
    EXPECT_EQ(tail[tail.size() - 2], kWatcherEnded) << "stream " << i;
  }
}

// A watch that cannot start: the call succeeds, the stream says why and closes.
TEST_F(GlassesAbiTest, AWatchThatCannotStartSaysWhy) {
  ::setenv("SKYLOOM_USB_UEVENT_FD", "987654", 1);  // no such descriptor
  uint64_t service = construct();
  int64_t stream = new_port();
  EXPECT_EQ(call_method(kSetListener, service, wire_text(std::to_string(stream))), kOk);
  // No message in time becomes an empty item, which the assertion below catches before at(0) could
  // throw.
  Bytes item = next_message(stream).value_or(Bytes{});
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(item.at(0), 0x01);
  EXPECT_EQ(message_text(item).rfind("Failed to start USB device watcher: ", 0), 0u)
      << message_text(item);
  EXPECT_EQ(next_message(stream), Bytes{0x02});
}

}  // namespace
}  // namespace fake_ui
