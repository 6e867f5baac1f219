#include "platform/usb_devices.hpp"

#include "win/win32.hpp"

#include <cfgmgr32.h>
#include <setupapi.h>
#include <winioctl.h>

#include <usbioctl.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <cwctype>
#include <map>
#include <utility>

#include "platform/os_error.hpp"

namespace platform {
namespace {

// Our own copies of the documented GUIDs and property keys: the SDK's are defined only where
// INITGUID is, and mingw's import libraries do not carry all of them.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10,
                                      0x6530,
                                      0x11D2,
                                      {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kUsbHubInterface = {0xF18A0E88,
                                   0xC30C,
                                   0x11D0,
                                   {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
constexpr DEVPROPKEY kBusReportedDeviceDesc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}},
    4};
constexpr DEVPROPKEY kDeviceAddress = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}},
    30};

constexpr uint16_t kEnglishUs = 0x0409;

struct DevInfoTraits {
  static HDEVINFO invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HDEVINFO h) { ::SetupDiDestroyDeviceInfoList(h); }
};
using UniqueDevInfo = win::UniqueHandle<DevInfoTraits>;

Error win32_error(std::string_view what, DWORD code) {
  return Error::make(std::string(what) + ": " + os_error_text(static_cast<int>(code)));
}

std::string lower_utf8(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return utf16_to_utf8_lossy(text);
}

std::optional<std::string> device_instance_id(DEVINST inst) {
  wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(inst, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return std::nullopt;
  return utf16_to_utf8_lossy(buffer);
}

std::optional<std::string> string_property(DEVINST inst, const DEVPROPKEY& key) {
  DEVPROPTYPE type = 0;
  ULONG size = 0;
  CONFIGRET cr = ::CM_Get_DevNode_PropertyW(inst, &key, &type, nullptr, &size, 0);
  if (cr != CR_BUFFER_SMALL || type != DEVPROP_TYPE_STRING || size < sizeof(wchar_t))
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::CM_Get_DevNode_PropertyW(inst, &key, &type, reinterpret_cast<BYTE*>(text.data()), &size,
                                 0) != CR_SUCCESS)
    return std::nullopt;
  text.resize(::wcsnlen(text.c_str(), text.size()));
  if (text.empty()) return std::nullopt;
  return utf16_to_utf8_lossy(text);
}

std::optional<uint32_t> uint32_property(DEVINST inst, const DEVPROPKEY& key) {
  DEVPROPTYPE type = 0;
  uint32_t value = 0;
  ULONG size = sizeof(value);
  if (::CM_Get_DevNode_PropertyW(inst, &key, &type, reinterpret_cast<BYTE*>(&value), &size, 0) !=
          CR_SUCCESS ||
      type != DEVPROP_TYPE_UINT32)
    return std::nullopt;
  return value;
}

// ---- what the parent hub knows: the descriptors' strings and the interfaces ----

struct HubAnswer {
  std::optional<std::string> manufacturer, product, serial_number;
  std::vector<UsbInterfaceRecord> interfaces;
};

class HubPort {
 public:
  HubPort(win::UniqueHandle<> hub, ULONG port) : hub_(std::move(hub)), port_(port) {}

  std::optional<std::vector<uint8_t>> descriptor(uint8_t type, uint8_t index, uint16_t language,
                                                 uint16_t length) {
    std::vector<uint8_t> buffer(sizeof(USB_DESCRIPTOR_REQUEST) + length);
    auto* request = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buffer.data());
    request->ConnectionIndex = port_;
    request->SetupPacket.wValue = static_cast<USHORT>(type << 8 | index);
    request->SetupPacket.wIndex = language;
    request->SetupPacket.wLength = length;
    DWORD returned = 0;
    if (!::DeviceIoControl(hub_.get(), IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer.data(),
                           static_cast<DWORD>(buffer.size()), buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr) ||
        returned < sizeof(USB_DESCRIPTOR_REQUEST))
      return std::nullopt;
    return std::vector<uint8_t>(buffer.begin() + sizeof(USB_DESCRIPTOR_REQUEST),
                                buffer.begin() + returned);
  }

  std::optional<std::string> string(uint8_t index, uint16_t language) {
    if (index == 0) return std::nullopt;
    auto bytes = descriptor(USB_STRING_DESCRIPTOR_TYPE, index, language, 255);
    if (!bytes || bytes->size() < 2 || (*bytes)[1] != USB_STRING_DESCRIPTOR_TYPE)
      return std::nullopt;
    size_t length = std::min<size_t>((*bytes)[0], bytes->size());
    std::u16string text;
    for (size_t i = 2; i + 1 < length; i += 2)
      text.push_back(static_cast<char16_t>((*bytes)[i] | (*bytes)[i + 1] << 8));
    if (text.empty()) return std::nullopt;
    return utf16_to_utf8_lossy(text);
  }

  std::optional<USB_DEVICE_DESCRIPTOR> device_descriptor() {
    USB_NODE_CONNECTION_INFORMATION_EX info{};
    info.ConnectionIndex = port_;
    DWORD returned = 0;
    if (!::DeviceIoControl(hub_.get(), IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, &info,
                           sizeof(info), &info, sizeof(info), &returned, nullptr) ||
        info.ConnectionStatus != DeviceConnected)
      return std::nullopt;
    return info.DeviceDescriptor;
  }

 private:
  win::UniqueHandle<> hub_;
  ULONG port_;
};

std::optional<HubPort> open_hub_port(DEVINST inst) {
  DEVINST parent = 0;
  auto port = uint32_property(inst, kDeviceAddress);
  if (!port || ::CM_Get_Parent(&parent, inst, 0) != CR_SUCCESS) return std::nullopt;
  wchar_t parent_id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(parent, parent_id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
    return std::nullopt;
  GUID hub_guid = kUsbHubInterface;
  ULONG length = 0;
  if (::CM_Get_Device_Interface_List_SizeW(&length, &hub_guid, parent_id,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
      length <= 1)
    return std::nullopt;
  std::wstring paths(length, L'\0');
  if (::CM_Get_Device_Interface_ListW(&hub_guid, parent_id, paths.data(), length,
                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
    return std::nullopt;
  HANDLE hub = ::CreateFileW(paths.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (hub == INVALID_HANDLE_VALUE) return std::nullopt;
  return HubPort(win::UniqueHandle<>(hub), *port);
}

std::optional<HubAnswer> ask_hub(DEVINST inst) {
  auto port = open_hub_port(inst);
  if (!port) return std::nullopt;
  auto device = port->device_descriptor();
  if (!device) return std::nullopt;
  uint16_t language = kEnglishUs;
  if (auto languages = port->descriptor(USB_STRING_DESCRIPTOR_TYPE, 0, 0, 255);
      languages && languages->size() >= 4)
    language = static_cast<uint16_t>((*languages)[2] | (*languages)[3] << 8);
  HubAnswer answer;
  answer.manufacturer = port->string(device->iManufacturer, language);
  answer.product = port->string(device->iProduct, language);
  answer.serial_number = port->string(device->iSerialNumber, language);
  // The first configuration: its header gives the full length, then the interfaces follow.
  if (auto head = port->descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9);
      head && head->size() >= 4) {
    uint16_t total = static_cast<uint16_t>((*head)[2] | (*head)[3] << 8);
    if (auto config = port->descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, total)) {
      for (size_t at = 0; at + 2 <= config->size();) {
        uint8_t length = (*config)[at];
        if (length < 2 || at + length > config->size()) break;
        // Alternate settings repeat an interface: the first one names it.
        if ((*config)[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9 &&
            (*config)[at + 3] == 0)
          answer.interfaces.push_back(
              {(*config)[at + 2], port->string((*config)[at + 8], language)});
        at += length;
      }
    }
  }
  return answer;
}

// Interfaces of a composite device as its child nodes "...&MI_xx", when the hub gave none.
std::vector<UsbInterfaceRecord> child_interfaces(DEVINST inst) {
  std::vector<UsbInterfaceRecord> interfaces;
  DEVINST child = 0;
  for (CONFIGRET cr = ::CM_Get_Child(&child, inst, 0); cr == CR_SUCCESS;
       cr = ::CM_Get_Sibling(&child, child, 0)) {
    auto id = device_instance_id(child);
    if (!id) continue;
    size_t at = id->find("&MI_");
    if (at == std::string::npos) at = id->find("&mi_");
    if (at == std::string::npos || at + 6 > id->size()) continue;
    unsigned number = 0;
    if (std::sscanf(id->substr(at + 4, 2).c_str(), "%2x", &number) != 1) continue;
    interfaces.push_back(
        {static_cast<uint8_t>(number), string_property(child, kBusReportedDeviceDesc)});
  }
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const auto& a, const auto& b) { return a.number < b.number; });
  return interfaces;
}

// The device's node answers only while the device information set that found it lives (wine
// frees the node with the set; Windows does not document it past the set): read it all here.
std::optional<UsbDeviceRecord> read_device(DEVINST inst) {
  auto instance_id = device_instance_id(inst);
  if (!instance_id) return std::nullopt;
  auto ids = parse_usb_ids(*instance_id);
  if (!ids) return std::nullopt;
  UsbDeviceRecord device;
  device.id = static_cast<uint32_t>(inst);
  device.vendor_id = ids->vendor_id;
  device.product_id = ids->product_id;
  device.product = string_property(inst, kBusReportedDeviceDesc);
  // A device with a serial number has it as the instance's last part; a generated one has '&'.
  if (size_t slash = instance_id->rfind('\\'); slash != std::string::npos) {
    std::string last = instance_id->substr(slash + 1);
    if (!last.empty() && last.find('&') == std::string::npos) device.serial_number = last;
  }
  // The hub fills what the properties lack. The device's own manufacturer text is the hub's
  // only: the manufacturer property names the driver package's vendor.
  if (auto hub = ask_hub(inst)) {
    device.manufacturer = hub->manufacturer;
    if (!device.product) device.product = hub->product;
    if (!device.serial_number) device.serial_number = hub->serial_number;
    device.interfaces = std::move(hub->interfaces);
  }
  if (device.interfaces.empty()) device.interfaces = child_interfaces(inst);
  return device;
}

// One interface of a set: its path (symbolic link, lower case) and its device's node, which
// answers only while the set lives.
struct InterfaceDetail {
  std::string link;
  DEVINST inst = 0;
};

std::optional<InterfaceDetail> interface_detail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
  DWORD need = 0;
  ::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
  if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return std::nullopt;
  std::vector<uint8_t> buffer(need);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof(info);
  if (!::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, &info))
    return std::nullopt;
  return InterfaceDetail{lower_utf8(detail->DevicePath), info.DevInst};
}

// Calls `read(set, interface)` for every present USB device interface, while the set that found
// them lives; nothing of the set is kept once this returns.
template <class Read>
[[nodiscard]] tl::expected<void, Error> for_each_present_interface(Read read) {
  GUID guid = kUsbDeviceInterface;
  UniqueDevInfo set(
      ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set) return tl::unexpected(win32_error("SetupDiGetClassDevsW", ::GetLastError()));
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    if (!::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &iface)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) return {};
      return tl::unexpected(win32_error("SetupDiEnumDeviceInterfaces", error));
    }
    read(set.get(), iface);
  }
}

// ---- hot-plug ----

// CM_Register_Notification is Windows 8's and missing from mingw's headers: found at run time.
using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                                PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

struct NotificationApi {
  RegisterNotification register_notification = nullptr;
  UnregisterNotification unregister_notification = nullptr;
};

const NotificationApi& notification_api() {
  static const NotificationApi api = [] {
    NotificationApi a;
    if (HMODULE module = ::LoadLibraryW(L"cfgmgr32.dll")) {  // stays loaded
      a.register_notification = reinterpret_cast<RegisterNotification>(
          reinterpret_cast<void*>(::GetProcAddress(module, "CM_Register_Notification")));
      a.unregister_notification = reinterpret_cast<UnregisterNotification>(
          reinterpret_cast<void*>(::GetProcAddress(module, "CM_Unregister_Notification")));
    }
    return a;
  }();
  return api;
}

// SetupAPI calls and the unregistration can block: they run here, never on the caller's strand.
asio::thread_pool& lookup_thread() {
  static auto* const pool = new asio::thread_pool(1);  // outlives exit(): threads never join
  return *pool;
}

struct Notification {
  bool arrival = false;
  std::wstring link;  // the interface's symbolic link
};
using NotificationQueue = StrandQueue<Notification>;

// Runs on a system thread: hands the news over and returns at once.
DWORD CALLBACK on_notification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                               PCM_NOTIFY_EVENT_DATA data, DWORD size) {
  try {
    bool arrival = action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL;
    if ((arrival || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) && data &&
        size >= sizeof(CM_NOTIFY_EVENT_DATA) &&
        data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
      size_t chars =
          (size - offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink)) / sizeof(wchar_t);
      const wchar_t* link = data->u.DeviceInterface.SymbolicLink;
      static_cast<NotificationQueue*>(context)->push(
          Notification{arrival, std::wstring(link, ::wcsnlen(link, chars))});
    }
  } catch (...) {
    // no memory for the news: this one change is lost
  }
  return ERROR_SUCCESS;
}

class NotificationStream final : public UsbEventStream {
 public:
  NotificationStream(std::shared_ptr<NotificationQueue> queue, HCMNOTIFICATION registration,
                     std::map<std::string, uint32_t> known)
      : queue_(std::move(queue)), registration_(registration), known_(std::move(known)) {}

  ~NotificationStream() override {
    // The unregistration waits for callbacks in flight, which use the queue: both go together,
    // on the lookup thread, unless there is no memory to send them there.
    try {
      asio::post(lookup_thread(), [queue = queue_, registration = registration_] {
        notification_api().unregister_notification(registration);
      });
    } catch (...) {
      notification_api().unregister_notification(registration_);
    }
  }

  asio::awaitable<std::optional<UsbEvent>> next() override {
    for (;;) {
      auto note = co_await queue_->next();
      if (!note) co_return std::nullopt;
      auto event =
          co_await asio::co_spawn(lookup_thread(), resolve(std::move(*note)), asio::use_awaitable);
      if (event) co_return event;
    }
  }

  void cancel() override { queue_->cancel(); }

 private:
  // On the lookup thread, one at a time per stream.
  asio::awaitable<std::optional<UsbEvent>> resolve(Notification note) {
    std::string key = lower_utf8(note.link);
    if (!note.arrival) {
      // The node may be gone already: the id is the one seen at arrival or in the listing.
      auto found = known_.find(key);
      if (found == known_.end()) co_return std::nullopt;
      uint32_t id = found->second;
      known_.erase(found);
      co_return UsbDisconnected{id};
    }
    UniqueDevInfo set(::SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!set) co_return std::nullopt;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    if (!::SetupDiOpenDeviceInterfaceW(set.get(), note.link.c_str(), 0, &iface))
      co_return std::nullopt;
    auto detail = interface_detail(set.get(), iface);
    if (!detail) co_return std::nullopt;
    auto device = read_device(detail->inst);
    if (!device) co_return std::nullopt;
    known_[key] = device->id;
    co_return UsbConnected{std::move(*device)};
  }

  std::shared_ptr<NotificationQueue> queue_;
  HCMNOTIFICATION registration_;
  std::map<std::string, uint32_t> known_;  // symbolic link (lower case) -> device id
};

class SetupApiUsbDevices final : public UsbDevices {
 public:
  tl::expected<std::vector<UsbDeviceRecord>, Error> list() override {
    std::vector<UsbDeviceRecord> devices;
    auto listed = for_each_present_interface([&](HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
      if (auto detail = interface_detail(set, iface))
        if (auto device = read_device(detail->inst)) devices.push_back(std::move(*device));
    });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return devices;
  }

  tl::expected<std::unique_ptr<UsbEventStream>, Error> watch(
      asio::any_io_executor strand) override {
    const NotificationApi& api = notification_api();
    if (!api.register_notification || !api.unregister_notification)
      return tl::unexpected(Error::make("CM_Register_Notification is not available"));
    auto queue = NotificationQueue::create(std::move(strand));
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof(filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = kUsbDeviceInterface;
    HCMNOTIFICATION registration = nullptr;
    CONFIGRET cr = api.register_notification(&filter, queue.get(), on_notification, &registration);
    if (cr != CR_SUCCESS || !registration)
      return tl::unexpected(
          Error::make("CM_Register_Notification failed with CONFIGRET " + std::to_string(cr)));
    // Registered first, listed second: a device that arrives in between is seen twice, which
    // the reader of the stream tolerates, rather than not at all.
    std::map<std::string, uint32_t> known;
    (void)for_each_present_interface([&](HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
      if (auto detail = interface_detail(set, iface))
        known[std::move(detail->link)] = static_cast<uint32_t>(detail->inst);
    });
    return std::make_unique<NotificationStream>(std::move(queue), registration, std::move(known));
  }
};

}  // namespace

FacilitySlot<UsbDevices>& usb_devices() {
  static auto* const slot = new FacilitySlot<UsbDevices>(*new SetupApiUsbDevices());
  return *slot;
}

}  // namespace platform
