/*
 * Lists USB devices from sysfs and reports plugging and unplugging from the kernel's uevent
 * socket. A listing walks the devices folder and builds one record per device. A watch receives
 * datagrams, parses them, and for an arrival goes back to sysfs for the strings that the event
 * lacks. Both routes pack bus and device number into the same id, so a record from the list can be
 * matched with a later event. An open stream is driven from one strand, which guards its cancel
 * flag.
 */
#include "platform/usb_devices.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/interrupted.hpp"
#include "platform/os_error.hpp"
#include "platform/usb_devices_linux.hpp"
#include "platform/utf.hpp"

namespace platform {
namespace {

constexpr size_t kMaxAttributeBytes = 4096;    // a sysfs attribute is at most a page
constexpr size_t kMaxUeventBytes = 8192;       // the kernel's uevent buffer is 2 KiB
constexpr int kUeventReceiveBuffer = 1 << 20;  // room for a burst of plug events
// nl_groups is a bit mask, so 1 joins the first multicast group.
constexpr uint32_t kKernelUeventGroup = 1;

// A sysfs attribute without its trailing newline; none when it cannot be read as a file.
std::optional<std::string> read_attribute(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxAttributeBytes, '\0');
  size_t got = 0;
  bool ok = true;
  // read() may return less than asked, so this goes on until the end of the file, an error or a
  // full buffer.
  while (got < text.size()) {
    ssize_t n =
        retry_on_interrupt([&] { return ::read(fd, text.data() + got, text.size() - got); });
    if (n < 0) ok = false;  // EISDIR for a folder in the file's place
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  text.resize(got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return make_valid_utf8(text);
}

std::optional<std::string> read_text(const std::string& dir, std::string_view name) {
  auto text = read_attribute(dir + "/" + std::string(name));
  if (text && text->empty()) return std::nullopt;  // an empty string is no string
  return text;
}

// The whole text has to be the number. std::from_chars takes no leading space, "+" or "0x", and
// the end check refuses "12x". A value too large for T is refused as well: "1ffff" in base 16 does
// not fit uint16_t.
template <class T>
std::optional<T> parse_number(std::string_view s, int base) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A missing file, an unreadable one and a malformed number all come back as none; callers treat
// them alike.
template <class T>
std::optional<T> read_number(const std::string& dir, std::string_view name, int base) {
  auto text = read_attribute(dir + "/" + std::string(name));
  if (!text) return std::nullopt;
  return parse_number<T>(*text, base);
}

// Packs the bus into the upper 24 bits and the device number into the low 8: bus 3, device 7 gives
// 0x307, or 775. The limits keep the parts from overlapping, so two different pairs never share an
// id.
std::optional<uint32_t> device_id(uint32_t busnum, uint32_t devnum) {
  if (busnum > 0xFFFFFF || devnum > 0xFF) return std::nullopt;
  return busnum << 8 | devnum;
}

// Entry names of the folder, sorted; none when it cannot be opened.
[[nodiscard]] tl::expected<std::vector<std::string>, int> folder_entries(const std::string& root) {
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return tl::unexpected(errno);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir() promises no order; sorting makes repeated listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Read anew for each list() and watch(), with an empty variable counting as unset. A stream that
// is already open keeps the root it was given.
std::string devices_root() {
  const char* env = std::getenv("SKYLOOM_USB_DEVICES_ROOT");
  return env && *env ? std::string(env) : std::string(kSysfsUsbDevices);
}

// Owns the descriptor and turns its datagrams into events. next() and cancel() must both run on
// the strand, as cancelled_ is a plain bool. Cancelling is final: each later next() returns none
// at once.
class UeventStream final : public UsbEventStream {
 public:
  UeventStream(int fd, std::string root, asio::any_io_executor strand)
      : socket_(strand, fd), root_(std::move(root)) {}

  // Receives first and waits only when the queue is empty, so events already queued are returned
  // without suspending. Datagrams that are no USB arrival or removal are skipped inside the loop.
  // None means the end: cancelled, failed, or the sender has gone.
  asio::awaitable<std::optional<UsbEvent>> next() override {
    std::array<char, kMaxUeventBytes> buffer;
    for (;;) {
      // Tested on each round, since a cancelled wait comes back here instead of returning by
      // itself.
      if (cancelled_) co_return std::nullopt;
      // Set up again for each receive, because recvmsg() overwrites the address length and the
      // flags in message.
      sockaddr_storage from{};
      iovec part{buffer.data(), buffer.size()};
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof(from);
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      ssize_t n = retry_on_interrupt(
          [&] { return ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT); });
      if (n < 0) {
        int error = errno;
        if (error == ENOBUFS) continue;  // an overrun loses events, not the stream
        if (error != EAGAIN && error != EWOULDBLOCK) co_return std::nullopt;
        // as_tuple delivers the error as a value; with plain use_awaitable a cancelled wait would
        // throw out of next().
        auto [ec] = co_await socket_.async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::experimental::as_tuple(asio::use_awaitable));
        if (ec && ec != asio::error::operation_aborted) co_return std::nullopt;
        continue;
      }
      // An empty read is an empty message, which the kernel never sends, unless a connected
      // sender hung up with nothing left to read: then it is the end.
      if (n == 0) {
        if (sender_gone()) co_return std::nullopt;
        continue;
      }
      if (message.msg_flags & MSG_TRUNC) continue;
      // On the kernel's socket only the kernel speaks: another process could forge plugs.
      if (message.msg_namelen >= sizeof(sockaddr_nl) && from.ss_family == AF_NETLINK &&
          reinterpret_cast<const sockaddr_nl&>(from).nl_pid != 0)
        continue;
      auto uevent = parse_usb_uevent(std::string_view(buffer.data(), static_cast<size_t>(n)));
      if (!uevent) continue;
      // Answered from the event alone, as the device's sysfs folder may already be gone.
      if (uevent->action == UsbUevent::Action::Remove) co_return UsbDisconnected{uevent->id};
      // The strings come from sysfs; a device gone again by now keeps the ids of its event.
      UsbDeviceRecord device;
      // The name stands for a port, so another device may be sitting there by now. The record is
      // used only if id, vendor and product all agree; otherwise one device would be reported with
      // another's strings.
      if (auto read = read_sysfs_usb_device(root_, uevent->name);
          read && read->id == uevent->id && read->vendor_id == uevent->vendor_id &&
          read->product_id == uevent->product_id)
        device = std::move(*read);
      device.id = uevent->id;
      device.vendor_id = uevent->vendor_id;
      device.product_id = uevent->product_id;
      co_return UsbConnected{std::move(device)};
    }
  }

  void cancel() override {
    // The flag is needed besides the socket's cancel(), which only wakes a wait in progress.
    // Without it, a next() started afterwards would wait as usual.
    cancelled_ = true;
    asio::error_code ignored;
    socket_.cancel(ignored);
  }

 private:
  // A sequenced-packet sender's close shows as a hang-up; the kernel's socket never hangs up.
  bool sender_gone() {
    pollfd p{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
    // A time-out of 0 only asks for the present state and does not block the strand.
    if (retry_on_interrupt([&] { return ::poll(&p, 1, 0); }) <= 0) return false;
    if (!(p.revents & (POLLHUP | POLLRDHUP))) return false;
    int queued = 0;  // messages sent before the close are still read
    // A failed query counts as an empty queue, so the stream ends. With bytes still queued the
    // answer is false, and next() goes on reading them.
    return ::ioctl(socket_.native_handle(), FIONREAD, &queued) != 0 || queued == 0;
  }

  asio::posix::stream_descriptor socket_;  // closes the socket with the stream
  std::string root_;
  bool cancelled_ = false;  // on the strand
};

// On success the caller owns the descriptor; if bind() fails it is closed here.
[[nodiscard]] tl::expected<int, Error> open_kernel_uevent_socket() {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0)
    return tl::unexpected(
        Error::make("cannot open the kernel's uevent socket: " + os_error_text(last_os_error())));
  int size = kUeventReceiveBuffer;
  // The forced size needs privileges; the plain one is capped by the system but enough.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // nl_pid stays 0, which lets the kernel choose a free port id for this socket.
  address.nl_groups = kKernelUeventGroup;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Taken before close(), which may change errno.
    std::string text = os_error_text(last_os_error());
    ::close(fd);
    return tl::unexpected(Error::make("cannot listen to the kernel's uevents: " + text));
  }
  return fd;
}

class SysfsUsbDevices final : public UsbDevices {
 public:
  tl::expected<std::vector<UsbDeviceRecord>, Error> list() override {
    return read_sysfs_usb_devices(devices_root());
  }

  tl::expected<std::unique_ptr<UsbEventStream>, Error> watch(
      asio::any_io_executor strand) override {
    int fd = -1;
    // A test hands the library one end of a socket pair to play the kernel on.
    if (const char* env = std::getenv("SKYLOOM_USB_UEVENT_FD"); env && *env) {
      auto source = parse_number<int>(env, 10);
      if (!source) return tl::unexpected(Error::make("SKYLOOM_USB_UEVENT_FD is not a descriptor"));
      // The stream gets a duplicate to close, so the descriptor named in the variable stays open
      // and can serve another watch. A number that is no open descriptor, such as -1, fails here.
      fd = ::fcntl(*source, F_DUPFD_CLOEXEC, 0);
      if (fd < 0)
        return tl::unexpected(
            Error::make("cannot use SKYLOOM_USB_UEVENT_FD: " + os_error_text(last_os_error())));
    } else {
      auto opened = open_kernel_uevent_socket();
      if (!opened) return tl::unexpected(std::move(opened.error()));
      fd = *opened;
    }
    // From here on the stream owns fd.
    return open_uevent_stream(fd, devices_root(), std::move(strand));
  }
};

}  // namespace

tl::expected<std::vector<UsbDeviceRecord>, Error> read_sysfs_usb_devices(const std::string& root) {
  auto names = folder_entries(root);
  if (!names) {
    // Without the folder there are no USB devices to list, which is an empty result; other errors,
    // such as a denied access, are reported.
    if (names.error() == ENOENT) return std::vector<UsbDeviceRecord>{};
    return tl::unexpected(Error::make("cannot read " + root + ": " + os_error_text(names.error())));
  }
  std::vector<UsbDeviceRecord> devices;
  for (const std::string& name : *names) {
    if (name.find(':') != std::string::npos) continue;  // an interface
    // A device that vanishes during the walk, or lacks a required number, is left out and the rest
    // of the list stands.
    if (auto device = read_sysfs_usb_device(root, name)) devices.push_back(std::move(*device));
  }
  return devices;
}

std::optional<UsbDeviceRecord> read_sysfs_usb_device(const std::string& root,
                                                     std::string_view name) {
  // The name may come from an event's DEVPATH. It has to be a single path component, so that the
  // folder read lies directly under root.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  std::string dir = root + "/" + std::string(name);
  auto vendor = read_number<uint16_t>(dir, "idVendor", 16);
  auto product = read_number<uint16_t>(dir, "idProduct", 16);
  auto busnum = read_number<uint32_t>(dir, "busnum", 10);
  auto devnum = read_number<uint32_t>(dir, "devnum", 10);
  // These four numbers identify the device and are required; the strings below are optional.
  if (!vendor || !product || !busnum || !devnum) return std::nullopt;
  auto id = device_id(*busnum, *devnum);
  if (!id) return std::nullopt;
  UsbDeviceRecord device;
  device.id = *id;
  device.vendor_id = *vendor;
  device.product_id = *product;
  device.product = read_text(dir, "product");
  device.manufacturer = read_text(dir, "manufacturer");
  device.serial_number = read_text(dir, "serial");
  // Interfaces of the active configuration are the folders "<name>:<config>.<interface>".
  if (auto entries = folder_entries(dir)) {
    // The colon matters: "1-2:" matches the interface "1-2:1.0" but not "1-2.1", a device behind a
    // hub on that port.
    std::string prefix = std::string(name) + ":";
    for (const std::string& entry : *entries) {
      if (entry.rfind(prefix, 0) != 0) continue;
      std::string interface_dir = dir + "/" + entry;
      // Hexadecimal in sysfs: "0a" is interface 10.
      auto number = read_number<uint8_t>(interface_dir, "bInterfaceNumber", 16);
      if (!number) continue;
      device.interfaces.push_back({*number, read_text(interface_dir, "interface")});
    }
    // Entries arrive in text order, which puts "1-2:1.10" before "1-2:1.2". The stable sort orders
    // them by number and keeps the text order among equal numbers.
    std::stable_sort(device.interfaces.begin(), device.interfaces.end(),
                     [](const auto& a, const auto& b) { return a.number < b.number; });
  }
  return device;
}

// Expects "add@/devices/.../1-2", then KEY=value texts, each ended by a NUL. The views below point
// into the datagram; the name is copied out before returning.
std::optional<UsbUevent> parse_usb_uevent(std::string_view datagram) {
  // Every text ends with a NUL; one missing at the end means the datagram was cut.
  if (datagram.empty() || datagram.back() != '\0') return std::nullopt;
  // The last byte is known to be a NUL, so this search and the one in the loop always find one,
  // and no end position is npos.
  size_t header_end = datagram.find('\0');
  std::string_view header = datagram.substr(0, header_end);
  size_t at = header.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;  // udev's messages have none
  // A key that does not occur leaves its view empty, which the checks below refuse where the value
  // is needed. If a key is repeated, the last value counts.
  std::string_view action, subsystem, devtype, devpath, product, busnum, devnum;
  for (size_t pos = header_end + 1; pos < datagram.size();) {
    size_t end = datagram.find('\0', pos);
    std::string_view entry = datagram.substr(pos, end - pos);
    pos = end + 1;
    // Splits at the first "="; later ones belong to the value.
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (key == "ACTION")
      action = value;
    else if (key == "SUBSYSTEM")
      subsystem = value;
    else if (key == "DEVTYPE")
      devtype = value;
    else if (key == "DEVPATH")
      devpath = value;
    else if (key == "PRODUCT")
      product = value;
    else if (key == "BUSNUM")
      busnum = value;
    else if (key == "DEVNUM")
      devnum = value;
  }
  if (subsystem != "usb" || devtype != "usb_device") return std::nullopt;
  // The action is stated twice, before the "@" and as ACTION; a datagram in which the two differ
  // is dropped.
  if (action != header.substr(0, at)) return std::nullopt;
  UsbUevent uevent;
  if (action == "add")
    uevent.action = UsbUevent::Action::Add;
  else if (action == "remove")
    uevent.action = UsbUevent::Action::Remove;
  else
    return std::nullopt;  // bind, unbind, change, move, online, offline
  // Leading zeros are fine in base 10: BUSNUM=001 and DEVNUM=007 give 1 and 7, hence the id 0x107.
  auto bus = parse_number<uint32_t>(busnum, 10);
  auto dev = parse_number<uint32_t>(devnum, 10);
  if (!bus || !dev) return std::nullopt;
  auto id = device_id(*bus, *dev);
  if (!id) return std::nullopt;
  uevent.id = *id;
  // PRODUCT is "vendor/product/bcdDevice" in hex without leading zeros.
  size_t slash1 = product.find('/');
  // For "1a2b/3c/100" the slashes are at 4 and 7, so the product is the two characters from 5,
  // "3c". With a slash missing, the product stays none.
  size_t slash2 = slash1 == std::string_view::npos ? slash1 : product.find('/', slash1 + 1);
  auto vendor = slash1 == std::string_view::npos
                    ? std::nullopt
                    : parse_number<uint16_t>(product.substr(0, slash1), 16);
  auto product_id =
      slash2 == std::string_view::npos
          ? std::nullopt
          : parse_number<uint16_t>(product.substr(slash1 + 1, slash2 - slash1 - 1), 16);
  // A removal passes even without a usable PRODUCT, as next() needs only its id.
  if (vendor && product_id) {
    uevent.vendor_id = *vendor;
    uevent.product_id = *product_id;
  } else if (uevent.action == UsbUevent::Action::Add) {
    return std::nullopt;  // an arrival must say what arrived
  }
  // The last component of DEVPATH is the device's folder name in sysfs: ".../usb1/1-2" gives
  // "1-2".
  size_t slash = devpath.rfind('/');
  std::string_view name = slash == std::string_view::npos ? devpath : devpath.substr(slash + 1);
  uevent.name = std::string(name);
  return uevent;
}

// Takes ownership of fd. O_NONBLOCK is added to the flags already set; they belong to the open
// file, so duplicates of fd become non-blocking too.
std::unique_ptr<UsbEventStream> open_uevent_stream(int fd, std::string root,
                                                   asio::any_io_executor strand) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<UeventStream>(fd, std::move(root), std::move(strand));
}

// Created on the first call and never deleted, so the slot can still be used while static objects
// are being destroyed.
FacilitySlot<UsbDevices>& usb_devices() {
  static auto* const slot = new FacilitySlot<UsbDevices>(*new SysfsUsbDevices());
  return *slot;
}

}  // namespace platform
