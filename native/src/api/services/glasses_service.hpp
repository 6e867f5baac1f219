#pragma once
// The glasses service: AR glasses recognised among the machine's USB devices by vendor and
// product id, the list of those it has seen, and hot-plug watchers that push a fresh list to the
// UI whenever glasses come or go. Also the AR device records as the UI sees them, and the
// constructors of the records that need no device (default, remote, virtual).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/services/usb_device_info.hpp"
#include "bridge/event_sink.hpp"
#include "common_tova/data/ar_device.hpp"
#include "json/codec.hpp"

// The platform's device records stay out of this header: the wire codec's fuzz target reads it,
// and it builds with a compiler that takes no coroutines.
namespace platform {
struct UsbDeviceRecord;
}

namespace skyloom::api {

struct ArDevice {
  std::string id;         // "DeviceId(N)" for USB glasses, the address of a remote device
  std::string name;       // display name
  std::string type_name;  // display name of device_type
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  tova::ArDeviceType device_type;

  bool operator==(const ArDevice&) const = default;
};

constexpr auto json_record(json::Tag<ArDevice>) {
  return json::record("struct ArDevice", json::field("id", &ArDevice::id),
                      json::field("name", &ArDevice::name),
                      json::field("type_name", &ArDevice::type_name),
                      json::field("vendor_id", &ArDevice::vendor_id),
                      json::field("product_id", &ArDevice::product_id),
                      json::field("device_type", &ArDevice::device_type));
}

// "Virtual", "Xreal", "XrealOne", "Rokid", "Nreal", "RayNeo", "Viture", "Remote".
std::string ar_device_type_name(const tova::ArDeviceType& type);

// Empty texts, ids 0, Virtual.
ArDevice ar_device_default();
// The id kept twice: as the record's id and as the Remote type's text.
ArDevice ar_device_remote_device(std::string id, std::string name);
// "virtual_id", "Virtual Device", "Virtual", 0, 0, Virtual.
ArDevice ar_device_virtual_device();

inline constexpr std::string_view kGlassesLogTarget =
    "skyloom_core::api::services::glasses_service";
inline constexpr std::string_view kWatcherEndedText = "USB hotplug watcher stream ended.";
inline constexpr std::string_view kWatcherStartFailedText = "Failed to start USB device watcher: ";

// The kind of glasses with these ids, by the first matching row of the vendors' table; none for
// every other device.
std::optional<tova::ArDeviceType> ar_device_type_from_usb_ids(uint16_t product_id,
                                                              uint16_t vendor_id);

// "DeviceId(N)": the id of USB glasses, in the stored list and in log lines.
std::string usb_device_id_text(uint32_t id);

// The record of identified glasses: the id text, "<type> (#<product id in decimal>)", the ids.
ArDevice ar_device_from_usb(const platform::UsbDeviceRecord& device, tova::ArDeviceType type);

// Every device, glasses or not, as the UI sees it: absent texts become empty ones.
UsbDeviceInfo usb_device_info(const platform::UsbDeviceRecord& device);

// The state a service shares with the watchers it started: they outlive it while they run.
struct GlassesState {
  std::mutex mutex;               // guards devices; a watcher holds it until its push is posted
  std::vector<ArDevice> devices;  // in insertion order
};

class UsbHotplugWatcher;

// The GlassesService object of the UI. Calls run on the worker pool under the object's lock
// (read for the listings, write for set_listener); watchers run on the async runtime.
class GlassesService {
 public:
  static GlassesService create();

  // The glasses present now; a scan that finds none answers the stored list.
  std::vector<ArDevice> get_connected_devices() const;
  // Every USB device; an empty list when the listing fails.
  std::vector<UsbDeviceInfo> list_usb_devices() const;
  // Starts a watcher that pushes the stored list to the sink after every change it makes.
  // The one this service started before ends first, its stream as an ended watch's (the ended
  // item, then closed), and makes no change after that. Nothing is pushed at start.
  void set_listener(bridge::EventSink sink);

  static bool has_native_ultrawide_and_3dof(uint16_t product_id, uint16_t vendor_id);
  // A compact JSON array of the devices.
  static std::string usb_devices_to_json(std::vector<UsbDeviceInfo> devices);

 private:
  std::shared_ptr<GlassesState> state_ = std::make_shared<GlassesState>();
  std::weak_ptr<UsbHotplugWatcher> watcher_;  // the last one started; it owns itself while it runs
};

}  // namespace skyloom::api
