#pragma once
// A scripted USB bus for tests: what the listing answers, whether a watch starts, and the events
// of every started watch, fed by the test. Install it with usb_devices().install(&bus).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb_devices.hpp"

namespace platform::testing_support {

class FakeUsbBus final : public UsbDevices {
 public:
  void set_devices(std::vector<UsbDeviceRecord> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
    list_failure_.clear();
  }
  // list() fails with the text until set_devices.
  void fail_list(std::string text) {
    std::lock_guard lock(mutex_);
    list_failure_ = std::move(text);
  }
  // watch() fails with the text while it is not empty.
  void fail_watch(std::string text) {
    std::lock_guard lock(mutex_);
    watch_failure_ = std::move(text);
  }

  tl::expected<std::vector<UsbDeviceRecord>, Error> list() override {
    std::lock_guard lock(mutex_);
    if (!list_failure_.empty()) return tl::unexpected(Error::make(list_failure_));
    return devices_;
  }

  tl::expected<std::unique_ptr<UsbEventStream>, Error> watch(
      asio::any_io_executor strand) override {
    std::lock_guard lock(mutex_);
    if (!watch_failure_.empty()) return tl::unexpected(Error::make(watch_failure_));
    auto queue = UsbEventQueue::create(std::move(strand));
    queues_.push_back(queue);
    ++live_;
    changed_.notify_all();
    return std::make_unique<Stream>(*this, std::move(queue));
  }

  // Feeds watch number `watch` (0 is the first started).
  void connect(size_t watch, UsbDeviceRecord device) {
    queue(watch).push(UsbConnected{std::move(device)});
  }
  void disconnect(size_t watch, uint32_t id) { queue(watch).push(UsbDisconnected{id}); }
  void end(size_t watch) { queue(watch).end(); }

  size_t watches_started() {
    std::lock_guard lock(mutex_);
    return queues_.size();
  }
  // Streams not destroyed yet: their registrations are still held.
  int live_streams() {
    std::lock_guard lock(mutex_);
    return live_;
  }
  bool wait_live_streams(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return live_ == n; });
  }

 private:
  class Stream final : public UsbEventStream {
   public:
    Stream(FakeUsbBus& bus, std::shared_ptr<UsbEventQueue> queue)
        : bus_(bus), queue_(std::move(queue)) {}
    ~Stream() override {
      std::lock_guard lock(bus_.mutex_);
      --bus_.live_;
      bus_.changed_.notify_all();
    }
    asio::awaitable<std::optional<UsbEvent>> next() override { return queue_->next(); }
    void cancel() override { queue_->cancel(); }

   private:
    FakeUsbBus& bus_;
    std::shared_ptr<UsbEventQueue> queue_;
  };

  UsbEventQueue& queue(size_t watch) {
    std::lock_guard lock(mutex_);
    return *queues_.at(watch);
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<UsbDeviceRecord> devices_;
  std::string list_failure_;
  std::string watch_failure_;
  std::vector<std::shared_ptr<UsbEventQueue>> queues_;
  int live_ = 0;
};

}  // namespace platform::testing_support
