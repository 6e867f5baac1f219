#include "api/services/glasses_service.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/service_sinks.hpp"
#include "bridge/runtime.hpp"
#include "json/codec.hpp"
#include "logging/log.hpp"
#include "platform/error.hpp"
#include "platform/usb_devices.hpp"

namespace skyloom::api {

std::string ar_device_type_name(const tova::ArDeviceType& type) {
  // Declaration order of ArDeviceType::Kind.
  static constexpr std::array<std::string_view, 8> kNames = {
      "Virtual", "Xreal", "XrealOne", "Rokid", "Nreal", "RayNeo", "Viture", "Remote"};
  // The kind's number is the index, so the names must keep the enum's order. A kind past the table
  // makes at() throw std::out_of_range instead of reading beyond it.
  return std::string(kNames.at(static_cast<size_t>(type.kind)));
}

ArDevice ar_device_default() { return {}; }

ArDevice ar_device_remote_device(std::string id, std::string name) {
  ArDevice device;
  // Copies the id for the type before the next line moves it into the record; in the other order
  // the type could get an emptied text.
  device.device_type = tova::ArDeviceType::remote(id);
  device.id = std::move(id);
  device.name = std::move(name);
  device.type_name = ar_device_type_name(device.device_type);
  return device;
}

ArDevice ar_device_virtual_device() {
  ArDevice device;
  device.id = "virtual_id";
  device.name = "Virtual Device";
  device.device_type = {tova::ArDeviceType::Kind::Virtual, {}};
  device.type_name = ar_device_type_name(device.device_type);
  return device;
}

namespace {

using Kind = tova::ArDeviceType::Kind;

bool one_of(uint16_t id, std::initializer_list<uint16_t> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// How long a new listener waits for the watcher before it to end.
constexpr std::chrono::milliseconds kWatcherStopLimit{2000};

void remove_devices_with_id(std::vector<ArDevice>& devices, const std::string& id) {
  std::erase_if(devices, [&](const ArDevice& d) { return d.id == id; });
}

}  // namespace

// The first match wins, so row order matters where rows overlap: product 0x0424 with vendor 0x04D2
// is Xreal, because the first row answers before the Rokid row sees the vendor.
std::optional<tova::ArDeviceType> ar_device_type_from_usb_ids(uint16_t product_id,
                                                              uint16_t vendor_id) {
  auto type = [](Kind kind) { return tova::ArDeviceType{kind, {}}; };
  // Rows in order; the first two look at the product id alone.
  if (one_of(product_id, {0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0431, 0x0432}))
    return type(Kind::Xreal);
  if (one_of(product_id, {0x0435, 0x0436, 0x0437, 0x0438, 0x043D, 0x043E, 0x1D9C, 0x1D9D}))
    return type(Kind::XrealOne);
  if ((vendor_id == 0x0486 && product_id == 0x573C) ||
      (vendor_id == 0x05A9 && product_id == 0x0680))
    return type(Kind::Nreal);
  if (vendor_id == 0x35CA &&
      one_of(product_id, {0x1011, 0x1013, 0x1015, 0x1017, 0x1019, 0x101B, 0x101D, 0x1101, 0x1104,
                          0x1121, 0x1131, 0x1141, 0x1151, 0x1201, 0x1211}))
    return type(Kind::Viture);
  // This row takes every product id of the vendor that the rows above have not claimed.
  if (vendor_id == 0x04D2) return type(Kind::Rokid);
  if ((vendor_id == 0x3941 || vendor_id == 0x1BBB) && product_id == 0xAF50)
    return type(Kind::RayNeo);
  return std::nullopt;
}

std::string usb_device_id_text(uint32_t id) { return fmt::format("DeviceId({})", id); }

ArDevice ar_device_from_usb(const platform::UsbDeviceRecord& device, tova::ArDeviceType type) {
  ArDevice out;
  out.id = usb_device_id_text(device.id);
  // Read from the type before it is moved into the record below. The name builds on this text:
  // product id 0x0424 of type Xreal gives "Xreal (#1060)".
  out.type_name = ar_device_type_name(type);
  out.name = fmt::format("{} (#{})", out.type_name, device.product_id);
  out.vendor_id = device.vendor_id;
  out.product_id = device.product_id;
  out.device_type = std::move(type);
  return out;
}

UsbDeviceInfo usb_device_info(const platform::UsbDeviceRecord& device) {
  UsbDeviceInfo info;
  info.vendor_id = device.vendor_id;
  info.product_id = device.product_id;
  info.product_string = device.product.value_or("");
  info.manufacturer_string = device.manufacturer.value_or("");
  info.serial_number = device.serial_number.value_or("");
  for (const auto& i : device.interfaces)
    info.interfaces.push_back({i.number, i.text.value_or("")});
  return info;
}

// One hot-plug watch feeding one sink. It owns itself while it runs (its coroutine holds it);
// the service that started it keeps only a weak reference, to end it when a new listener comes.
// Everything here runs on its strand, except stop_and_wait.
class UsbHotplugWatcher : public std::enable_shared_from_this<UsbHotplugWatcher> {
 public:
  using Strand = asio::strand<bridge::AsyncRuntime::executor_type>;

  UsbHotplugWatcher(Strand strand, std::unique_ptr<platform::UsbEventStream> stream,
                    std::shared_ptr<GlassesState> state, bridge::EventSink sink)
      : strand_(std::move(strand)),
        stream_(std::move(stream)),
        state_(std::move(state)),
        sink_(std::move(sink)) {}

  void start() {
    asio::co_spawn(strand_, run(shared_from_this()),
                   [self = shared_from_this()](std::exception_ptr failure) {
                     if (failure)
                       logging::error(kGlassesLogTarget, "{}",
                                      platform::failure_line("USB hotplug watcher", failure));
                     self->finish();
                   });
  }

  // From a pool thread: the watcher reads no further event, applies the one it may be reading,
  // ends its stream as an ended watch does, and only then does this return, so that no change of
  // it comes after those of the watcher that follows. A watcher still busy past `limit` (a
  // lookup that hangs) is left to end on its own and applies nothing more.
  void stop_and_wait(std::chrono::milliseconds limit) {
    stop_requested_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      if (self->stream_) self->stream_->cancel();
    });
    std::unique_lock lock(finished_mutex_);
    if (finished_changed_.wait_for(lock, limit, [&] { return finished_; })) return;
    lock.unlock();
    std::lock_guard state_lock(state_->mutex);
    abandoned_ = true;
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<UsbHotplugWatcher> self) {
    while (!self->stop_requested_) {
      std::optional<platform::UsbEvent> event = co_await self->stream_->next();
      if (!event) break;
      // An event once read is applied: a watcher that follows on the same source would not see it.
      if (!self->apply(*event)) co_return;  // the UI's port is gone: nobody listens any more
    }
    // Ended by the system or by a new listener, the stream says so the same way.
    logging::info(kGlassesLogTarget, "{}", kWatcherEndedText);
    bridge::event_sink_add_error(self->sink_, kWatcherEndedText);
  }

  // After run, whatever ended it: the last copy of the sink closes the UI's stream, the
  // registration goes, and a waiting stop_and_wait returns.
  void finish() {
    sink_ = {};
    stream_.reset();
    std::lock_guard lock(finished_mutex_);
    finished_ = true;
    finished_changed_.notify_all();
  }

  // Changes the stored list and pushes it; false when the UI refused the push.
  bool apply(const platform::UsbEvent& event) {
    std::lock_guard lock(state_->mutex);  // held until the push is posted
    if (abandoned_) return true;
    std::vector<ArDevice>& devices = state_->devices;
    if (const auto* gone = std::get_if<platform::UsbDisconnected>(&event)) {
      std::string id = usb_device_id_text(gone->id);
      size_t before = devices.size();
      remove_devices_with_id(devices, id);
      if (devices.size() == before) return true;
      logging::info(kGlassesLogTarget, "ArDevice Disconnected: {}", id);
      return device_list_sink_add(sink_, devices);
    }
    const platform::UsbDeviceRecord& device = std::get<platform::UsbConnected>(event).device;
    std::string id = usb_device_id_text(device.id);
    if (std::any_of(devices.begin(), devices.end(), [&](const ArDevice& d) { return d.id == id; }))
      return true;
    auto type = ar_device_type_from_usb_ids(device.product_id, device.vendor_id);
    if (!type) return true;
    logging::info(kGlassesLogTarget, "Device Connected (ID: {})", id);
    devices.push_back(ar_device_from_usb(device, std::move(*type)));
    return device_list_sink_add(sink_, devices);
  }

  Strand strand_;
  std::unique_ptr<platform::UsbEventStream> stream_;
  std::shared_ptr<GlassesState> state_;
  bridge::EventSink sink_;
  std::atomic<bool> stop_requested_ = false;
  bool abandoned_ = false;     // guarded by state_->mutex
  std::mutex finished_mutex_;  // guards finished_
  std::condition_variable finished_changed_;
  bool finished_ = false;
};

GlassesService GlassesService::create() { return GlassesService(); }

std::vector<ArDevice> GlassesService::get_connected_devices() const {
  std::vector<ArDevice> fresh;
  auto listed = platform::usb_devices().get().list();
  // A failed listing leaves fresh empty, so the caller gets the stored list, just as after a scan
  // without glasses.
  if (!listed) {
    logging::error(kGlassesLogTarget, "Failed to list USB devices: {}", listed.error().message);
  } else {
    for (const auto& device : *listed)
      if (auto type = ar_device_type_from_usb_ids(device.product_id, device.vendor_id))
        fresh.push_back(ar_device_from_usb(device, std::move(*type)));
  }
  // Taken after the USB listing, so a slow scan does not hold up a watcher's event.
  std::lock_guard lock(state_->mutex);
  // A scan that found no glasses leaves the stored list as it is, and answers it.
  if (fresh.empty()) return state_->devices;
  // Replaces the whole list, so glasses missing from this scan drop out. It is a copy because
  // fresh is also the answer, and no listener is told of the change.
  state_->devices = fresh;
  return fresh;
}

std::vector<UsbDeviceInfo> GlassesService::list_usb_devices() const {
  auto listed = platform::usb_devices().get().list();
  if (!listed) {
    logging::error(kGlassesLogTarget, "Failed to list USB devices: {}", listed.error().message);
    return {};
  }
  std::vector<UsbDeviceInfo> devices;
  devices.reserve(listed->size());
  for (const auto& device : *listed) devices.push_back(usb_device_info(device));
  return devices;
}

void GlassesService::set_listener(bridge::EventSink sink) {
  // Only the newest listener is served. Its watch registers first, so that it misses nothing
  // the one before would have seen; the one before ends, with its stream, before the new one
  // reads anything: their changes never interleave.
  auto strand = asio::make_strand(bridge::bridge_runtime().bridge_async_runtime.get_executor());
  auto stream = platform::usb_devices().get().watch(strand);
  if (auto previous = watcher_.lock()) previous->stop_and_wait(kWatcherStopLimit);
  watcher_.reset();
  if (!stream) {
    const std::string& cause = stream.error().message;
    logging::error(kGlassesLogTarget, "{}{}", kWatcherStartFailedText, cause);
    // The UI learns why before the stream closes with the last copy of the sink, here.
    bridge::event_sink_add_error(sink, fmt::format("{}{}", kWatcherStartFailedText, cause));
    return;
  }
  auto watcher = std::make_shared<UsbHotplugWatcher>(std::move(strand), std::move(*stream), state_,
                                                     std::move(sink));
  watcher_ = watcher;
  watcher->start();
}

// Unlike the type lookup, this checks the vendor for the 0x04xx and 0x1D9x ids too: product 0x0435
// gives true with vendor 0x3318 and false with any other, though the lookup calls both XrealOne.
bool GlassesService::has_native_ultrawide_and_3dof(uint16_t product_id, uint16_t vendor_id) {
  if (vendor_id == 0x35CA) return one_of(product_id, {0x1201, 0x1211});
  if (vendor_id == 0x3318)
    return one_of(product_id, {0x0435, 0x0436, 0x0437, 0x0438, 0x043D, 0x043E, 0x1D9C, 0x1D9D});
  return false;
}

std::string GlassesService::usb_devices_to_json(std::vector<UsbDeviceInfo> devices) {
  return json::to_text(devices);
}

}  // namespace skyloom::api
