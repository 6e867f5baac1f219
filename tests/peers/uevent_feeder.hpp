#pragma once
// Plays the kernel's uevent socket for the USB watcher: one end of a sequenced-packet socket
// pair goes to the library (which reads it in place of the kernel's socket), the other is
// written from a thread of its own, one datagram per event in the kernel's format:
// "action@devpath", then NUL-terminated KEY=value texts. Linux only.

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace peers {

class UeventFeeder {
 public:
  UeventFeeder() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_) != 0) ends_[0] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~UeventFeeder() {
    close_kernel_side();
    thread_.join();
    if (ends_[0] >= 0) ::close(ends_[0]);
  }
  UeventFeeder(const UeventFeeder&) = delete;
  UeventFeeder& operator=(const UeventFeeder&) = delete;

  // The descriptor the library reads; -1 when the pair could not be made.
  int library_end() const { return ends_[0]; }

  // Queues a datagram for the feeder thread.
  void send(std::string datagram) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(datagram));
    changed_.notify_all();
  }
  // After what is queued, the kernel's side closes: the library's stream ends.
  void close_kernel_side() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }

  // A whole USB device's event as the kernel sends it, with the ids where the kernel puts them.
  static std::string device_event(std::string_view action, int busnum, int devnum, uint16_t vendor,
                                  uint16_t product, std::string_view port) {
    std::string devpath = fmt::format("/devices/pci0000:00/0000:00:14.0/usb{}/{}", busnum, port);
    std::string d = fmt::format("{}@{}", action, devpath);
    d.push_back('\0');
    for (const std::string& var :
         {fmt::format("ACTION={}", action), fmt::format("DEVPATH={}", devpath),
          std::string("SUBSYSTEM=usb"), std::string("MAJOR=189"),
          fmt::format("MINOR={}", (busnum - 1) * 128 + devnum - 1),
          fmt::format("DEVNAME=bus/usb/{:03}/{:03}", busnum, devnum),
          std::string("DEVTYPE=usb_device"), fmt::format("PRODUCT={:x}/{:x}/100", vendor, product),
          std::string("TYPE=0/0/0"), fmt::format("BUSNUM={:03}", busnum),
          fmt::format("DEVNUM={:03}", devnum), std::string("SEQNUM=2041")}) {
      d += var;
      d.push_back('\0');
    }
    return d;
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;
      std::string d = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      ::send(ends_[1], d.data(), d.size(), MSG_NOSIGNAL);
    }
    ::close(ends_[1]);
  }

  int ends_[2] = {-1, -1};
  std::mutex mutex_;  // guards queue_ and closing_
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace peers
