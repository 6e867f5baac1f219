/*
 * Checks how USB devices are read from a sysfs-like tree and how their arrivals and removals are
 * read from kernel uevents. A scratch folder plays the tree and a local socket pair plays the
 * kernel's socket, so apart from the last test no real hardware is involved. The tree reader and
 * the uevent parser are tested alone first, then the stream, which takes ids from the datagram and
 * an added device's strings from the tree. Both sources number a device as bus << 8 | device,
 * which lets a removal be matched to an earlier record. The stream tests queue their work first
 * and then run the io_context on the test's own thread, so no locking is needed.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "platform/usb_devices.hpp"
#include "platform/usb_devices_linux.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

// The parent folders are made on the way, so one call can start a new device or interface folder.
// The temporary stream closes at the end of its statement, so the text is in the file before a
// reader opens it.
void write_file(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A device folder as the kernel lays it out: hex ids and decimal numbers with a newline.
void add_device(const ScratchDir& root, const std::string& name, std::string_view vid,
                std::string_view pid, int bus, int dev) {
  // Ids are passed as the hex text that goes into the file, bus and device as numbers. Only these
  // four files are written; a test adds the strings and interfaces it wants.
  write_file(root / (name + "/idVendor"), std::string(vid) + "\n");
  write_file(root / (name + "/idProduct"), std::string(pid) + "\n");
  write_file(root / (name + "/busnum"), std::to_string(bus) + "\n");
  write_file(root / (name + "/devnum"), std::to_string(dev) + "\n");
}

TEST(SysfsUsbDevices, ReadsDevicesStringsAndInterfacesOfABuiltTree) {
  ScratchDir root;
  add_device(root, "1-2", "3318", "0435", 1, 5);
  write_file(root / "1-2/product", "XREAL One\n");
  write_file(root / "1-2/manufacturer", "Maker Ünïcode\n");
  write_file(root / "1-2/serial", "ABC123\n");
  // Interface numbers are hex, so 0a is 10. The folders are made in the order 10, 2, 0, and by
  // name 1.10 would sort ahead of 1.2, yet the records must come out as 0, 2, 10.
  write_file(root / "1-2/1-2:1.10/bInterfaceNumber", "0a\n");
  write_file(root / "1-2/1-2:1.2/bInterfaceNumber", "02\n");
  write_file(root / "1-2/1-2:1.2/interface", "IMU\n");
  write_file(root / "1-2/1-2:1.0/bInterfaceNumber", "00\n");
  fs::create_directories(root / "1-2/1-2:1.0/interface");  // a folder where the file should be
  write_file(root / "1-2/power/level", "on\n");            // not an interface
  write_file(root / "1-2:1.0/bInterfaceNumber", "00\n");   // interfaces at the top are skipped
  // No strings at all, an empty product and a folder in the serial's place.
  add_device(root, "usb1", "1d6b", "0002", 1, 1);
  write_file(root / "usb1/product", "\n");
  fs::create_directories(root / "usb1/serial");
  // Skipped: missing product id, odd vendor text, a device number out of range.
  add_device(root, "2-1", "04d2", "zzzz", 2, 3);
  // 300 does not fit the low eight bits of an id: 2 << 8 | 300 is 0x32C, which would read as bus
  // 3, device 44.
  add_device(root, "2-3", "35ca", "1011", 2, 300);
  write_file(root / "2-4/idVendor", "35ca\n");

  auto devices = read_sysfs_usb_devices(root.path());
  ASSERT_TRUE(devices) << devices.error().message;
  ASSERT_EQ(devices->size(), 2u);
  const UsbDeviceRecord& glasses = (*devices)[0];
  // Bus 1, device 5 gives 0x105, the same id that the uevents below carry.
  EXPECT_EQ(glasses.id, 1u << 8 | 5);
  EXPECT_EQ(glasses.vendor_id, 0x3318);
  EXPECT_EQ(glasses.product_id, 0x0435);
  EXPECT_EQ(glasses.product, "XREAL One");
  EXPECT_EQ(glasses.manufacturer, "Maker Ünïcode");
  EXPECT_EQ(glasses.serial_number, "ABC123");
  std::vector<UsbInterfaceRecord> interfaces = {{0, std::nullopt}, {2, "IMU"}, {10, std::nullopt}};
  EXPECT_EQ(glasses.interfaces, interfaces);
  const UsbDeviceRecord& hub = (*devices)[1];
  EXPECT_EQ(hub.id, 1u << 8 | 1);
  EXPECT_EQ(hub.vendor_id, 0x1d6b);
  // An empty product file counts as no string, the same as a manufacturer file that does not exist
  // or a serial that cannot be read as a file.
  EXPECT_FALSE(hub.product);
  EXPECT_FALSE(hub.manufacturer);
  EXPECT_FALSE(hub.serial_number);
  EXPECT_TRUE(hub.interfaces.empty());
}

// A root that does not exist is an ordinary result with no devices, while one that exists but is
// no folder is an error. On Linux, os error 20 is ENOTDIR.
TEST(SysfsUsbDevices, AMissingRootIsAnEmptyMachineAndAFileInItsPlaceFails) {
  ScratchDir root;
  auto none = read_sysfs_usb_devices(root / "bus/usb/devices");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  write_file(root / "devices", "not a folder");
  auto failed = read_sysfs_usb_devices(root / "devices");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("(os error 20)"), std::string::npos)
      << failed.error().message;
}

// A kernel uevent datagram: "action@devpath", then the NUL-terminated variables.
std::string uevent(std::string_view action, std::string_view devpath,
                   std::initializer_list<std::string_view> vars) {
  // The header ends in a NUL like each variable, so the NULs are pushed one by one; the datagram
  // must be handled by its length, not as a C string.
  std::string d = std::string(action) + "@" + std::string(devpath);
  d.push_back('\0');
  for (std::string_view v : vars) {
    d += v;
    d.push_back('\0');
  }
  return d;
}

// The last component, 1-2, is the device's folder name in the tree; the parsed event carries it,
// and it leads the stream to the device's strings.
const std::string kDevpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// PRODUCT holds vendor, product and revision in hex without leading zeros, so 3318/435/100 must
// parse as 0x3318 and 0x0435. BUSNUM=001 and DEVNUM=005 give the id 0x105.
std::string device_uevent(std::string_view action, std::string_view product = "3318/435/100") {
  std::string act = "ACTION=" + std::string(action);
  std::string path = "DEVPATH=" + kDevpath;
  std::string prod = "PRODUCT=" + std::string(product);
  return uevent(
      action, kDevpath,
      {act, path, "SUBSYSTEM=usb", "MAJOR=189", "MINOR=4", "DEVNAME=bus/usb/001/005",
       "DEVTYPE=usb_device", prod, "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=005", "SEQNUM=4242"});
}

TEST(UsbUeventParser, ReadsAddAndRemoveOfWholeDevicesOnly) {
  auto add = parse_usb_uevent(device_uevent("add"));
  ASSERT_TRUE(add);
  EXPECT_EQ(*add, (UsbUevent{UsbUevent::Action::Add, 0x105, 0x3318, 0x0435, "1-2"}));
  auto remove = parse_usb_uevent(device_uevent("remove"));
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->action, UsbUevent::Action::Remove);
  EXPECT_EQ(remove->id, 0x105u);
  // A removal needs no PRODUCT; an arrival does.
  std::string bare_remove =
      uevent("remove", kDevpath,
             {"ACTION=remove", "SUBSYSTEM=usb", "DEVTYPE=usb_device", "BUSNUM=001", "DEVNUM=005"});
  ASSERT_TRUE(parse_usb_uevent(bare_remove));

  // Plugging in one device also raises an add for its interfaces. Taking those too would report
  // the same device more than once, so DEVTYPE has to be usb_device.
  std::string interface_add =
      uevent("add", kDevpath + "/1-2:1.0",
             {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_interface", "PRODUCT=3318/435/100",
              "INTERFACE=3/0/0", "MODALIAS=usb:v3318p0435d0100dc00dsc00dp00ic03isc00ip00in00"});
  std::string hid_add = uevent("add", "/devices/.../0003:3318:0435.0001",
                               {"ACTION=add", "SUBSYSTEM=hid", "HID_ID=0003:00003318:00000435"});
  std::string truncated = device_uevent("add");
  // Twenty bytes take away all of SEQNUM=4242 with its NUL (12) and the last 8 of DEVNUM=005 with
  // its NUL, leaving a bare DEV at the end and no device number.
  truncated.resize(truncated.size() - 20);
  // The length of 12 is given because the literal holds a NUL; without it the string would stop
  // after libudev.
  std::string udev_message = std::string("libudev\0\xfe\xed\xca\xfe", 12) + device_uevent("add");
  std::string mismatched = device_uevent("add");
  // Only the header's action changes; the ACTION variable still says add, so the two disagree.
  mismatched.replace(0, 3, "xyz");
  const struct {
    const char* what;
    // A std::string keeps the NULs inside a datagram, where a char pointer would lose everything
    // after the first.
    std::string datagram;
  } ignored[] = {
      {"bind", device_uevent("bind")},
      {"unbind", device_uevent("unbind")},
      {"change", device_uevent("change")},
      {"interface", interface_add},
      {"other subsystem", hid_add},
      {"add without PRODUCT",
       uevent("add", kDevpath,
              {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device", "BUSNUM=001", "DEVNUM=005"})},
      {"odd PRODUCT", device_uevent("add", "3318-435")},
      {"no BUSNUM",
       uevent("add", kDevpath,
              {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device", "PRODUCT=1/2/3", "DEVNUM=5"})},
      {"truncated", truncated},
      {"udev's header", udev_message},
      {"header and ACTION differ", mismatched},
      {"empty", ""},
      {"garbage", std::string("\x01\x02\x03\0\xff=\xfe\0", 8)},
      {"no header", std::string("ACTION=add\0SUBSYSTEM=usb\0", 25)},
  };
  for (const auto& c : ignored) EXPECT_FALSE(parse_usb_uevent(c.datagram)) << c.what;
}

// The stream over a socket pair playing the kernel's socket: events in order, junk skipped,
// strings of an added device from the tree, the end when the other side closes.
TEST(UeventStream, ReadsKernelDatagramsUntilTheSenderCloses) {
  ScratchDir root;
  add_device(root, "1-2", "3318", "0435", 1, 5);
  write_file(root / "1-2/product", "XREAL One\n");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  // Sequenced packets keep message boundaries, so each send is one datagram. All seven are queued
  // and the sender closed before anything reads; queued packets stay readable after the close, so
  // three events must come out before the end.
  for (const std::string& d :
       {device_uevent("add"), device_uevent("bind"), std::string("junk"), std::string(),
        device_uevent("remove"), device_uevent("add", "35ca/1011/1"), std::string()})
    ASSERT_EQ(::send(pair[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
  ::close(pair[1]);

  asio::io_context context;
  auto strand = asio::make_strand(context);
  auto stream = open_uevent_stream(pair[0], root.path(), strand);
  std::vector<UsbEvent> events;
  bool ended = false;
  // The lambda is handed over uncalled, so co_spawn keeps it and its captures alive while the
  // coroutine runs. The locals it refers to outlive it because run() returns before they go.
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        while (auto event = co_await stream->next()) events.push_back(std::move(*event));
        ended = true;
      },
      asio::detached);
  context.run();
  ASSERT_TRUE(ended);
  ASSERT_EQ(events.size(), 3u);
  UsbDeviceRecord plugged{0x105, 0x3318, 0x0435, "XREAL One", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(events[0], UsbEvent(UsbConnected{plugged}));
  EXPECT_EQ(events[1], UsbEvent(UsbDisconnected{0x105}));
  // The tree still shows the old device: the event's ids, and no strings of another device.
  UsbDeviceRecord other{0x105, 0x35CA, 0x1011, std::nullopt, std::nullopt, std::nullopt, {}};
  // The event says 35ca:1011 while the folder 1-2 still says 3318:0435. The ids differ, so the
  // product text there must not be attached to the new device.
  EXPECT_EQ(events[2], UsbEvent(UsbConnected{other}));
}

// Mended: an empty datagram is a message that is not the kernel's, not the end of the stream,
// whether the sender may hang up (sequenced packets) or not (datagrams, as the kernel's socket).
TEST(UeventStream, AnEmptyDatagramIsSkippedNotTheEnd) {
  for (int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
    std::string add = device_uevent("add");
    // Reading an empty packet returns 0 bytes, just as a sequenced socket does once its peer has
    // closed. The sender stays open until after run(), so here the 0 can only be the empty
    // message.
    ASSERT_EQ(::send(pair[1], "", 0, 0), 0);
    ASSERT_EQ(::send(pair[1], add.data(), add.size(), 0), static_cast<ssize_t>(add.size()));
    asio::io_context context;
    auto strand = asio::make_strand(context);
    // With no tree to read, the arrival is still reported, with its ids and without strings.
    auto stream = open_uevent_stream(pair[0], "/nonexistent", strand);
    std::optional<UsbEvent> event;
    asio::co_spawn(
        strand, [&]() -> asio::awaitable<void> { event = co_await stream->next(); },
        asio::detached);
    context.run();
    UsbDeviceRecord plugged{0x105, 0x3318, 0x0435, std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(event, std::optional<UsbEvent>(UsbConnected{plugged})) << "socket type " << type;
    ::close(pair[1]);
  }
}

TEST(UeventStream, CancelEndsAWaitingRead) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  asio::io_context context;
  auto strand = asio::make_strand(context);
  auto stream = open_uevent_stream(pair[0], "/nonexistent", strand);
  bool ended = false;
  asio::co_spawn(
      strand, [&]() -> asio::awaitable<void> { ended = !(co_await stream->next()); },
      asio::detached);
  // The cancel is posted to the stream's strand, so it cannot overlap with next(). Called directly
  // here it would come before run(), when no read has started. The other end stays open, so
  // nothing but the cancel can end the read.
  asio::post(strand, [&] { stream->cancel(); });
  context.run();
  EXPECT_TRUE(ended);
  ::close(pair[1]);
}

// The kernel's own socket: the watch starts (and a cancel ends it) or says why it cannot.
TEST(UeventStream, TheKernelSocketStartsOrSaysWhy) {
  ::unsetenv("SKYLOOM_USB_UEVENT_FD");
  asio::io_context context;
  auto strand = asio::make_strand(context);
  auto stream = usb_devices().get().watch(strand);
  if (!stream) {
    // A machine may not allow the kernel's socket to be opened; that passes as long as the error
    // names the system's reason.
    EXPECT_NE(stream.error().message.find("(os error "), std::string::npos)
        << stream.error().message;
    return;
  }
  bool ended = false;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        while (co_await (*stream)->next()) {
        }  // a real plug may come first
        ended = true;
      },
      asio::detached);
  asio::post(strand, [&] { (*stream)->cancel(); });
  // A waiting read keeps run() from returning, so a cancel without effect would show as a hang
  // here, not as a failed check.
  context.run();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace platform
