#include "platform/gamepad_bus.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "win/overlapped_io.hpp"
#include "win/win32.hpp"
// After <windows.h>, which it needs.
#include <setupapi.h>

namespace platform {

static_assert(kErrorRequestTimedOut == ERROR_TIMEOUT);

namespace win {
namespace {

// The parts of a request that the system writes until it completes. Owned by the request's
// issuer, or by nobody once abandoned.
struct RequestBlock {
  OVERLAPPED overlapped{};
  std::vector<uint8_t> buffer;
};

DWORD wait_milliseconds(std::chrono::milliseconds time) {
  return static_cast<DWORD>(std::clamp<int64_t>(time.count(), 0, INFINITE - 1));
}

}  // namespace

DeviceRequestResult overlapped_ioctl(HANDLE device, DWORD code, std::span<uint8_t> bytes,
                                     HANDLE event, std::chrono::milliseconds deadline) {
  // The block outlives this call if the request does not finish: it is kept off the stack.
  auto block = std::make_unique<RequestBlock>();
  block->overlapped.hEvent = event;
  block->buffer.assign(bytes.begin(), bytes.end());
  void* buffer = block->buffer.empty() ? nullptr : block->buffer.data();
  DWORD size = static_cast<DWORD>(block->buffer.size());
  OVERLAPPED* overlapped = &block->overlapped;
  if (!::DeviceIoControl(device, code, buffer, size, buffer, size, nullptr, overlapped)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return {error};
  }
  // A request that completed at once is answered without waiting; the system resets the event
  // when it starts the next request.
  DWORD transferred = 0;
  auto finished = [&](DWORD wait) {
    if (!::GetOverlappedResultEx(device, overlapped, &transferred, wait, FALSE)) {
      DWORD error = ::GetLastError();
      // Still pending: a wait of 0 says so with ERROR_IO_INCOMPLETE, a longer one with
      // WAIT_TIMEOUT.
      return error == ERROR_IO_INCOMPLETE ? DWORD{WAIT_TIMEOUT} : error;
    }
    std::copy(block->buffer.begin(), block->buffer.end(), bytes.begin());
    return DWORD{0};
  };
  DWORD error = finished(wait_milliseconds(deadline));
  if (error != WAIT_TIMEOUT) return {error};

  // Past the deadline. ERROR_NOT_FOUND from the cancel means it completed meanwhile; either way
  // the request is over only once the wait below sees it so.
  ::CancelIoEx(device, overlapped);
  error = finished(wait_milliseconds(kCancelledRequestWait));
  if (error == ERROR_OPERATION_ABORTED) return {ERROR_TIMEOUT};
  if (error == WAIT_TIMEOUT) {
    (void)block.release();  // a device that ignores the cancel may still write into it
    return {ERROR_TIMEOUT, true};
  }
  return {error};  // it completed after all, as it did
}

}  // namespace win

namespace {

GUID bus_interface_class() {
  const auto& id = gamepad_bus::kBusInterfaceClass;
  GUID guid{};
  guid.Data1 = id.data1;
  guid.Data2 = id.data2;
  guid.Data3 = id.data3;
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
  return guid;
}

struct DeviceInfoSetTraits {
  static HDEVINFO invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HDEVINFO set) { ::SetupDiDestroyDeviceInfoList(set); }
};

class WinBusEvent final : public BusEvent {
 public:
  explicit WinBusEvent(HANDLE event) : event_(event) {}
  HANDLE get() const { return event_.get(); }

 private:
  win::UniqueHandle<> event_;
};

class WinBusDevice final : public BusDevice {
 public:
  explicit WinBusDevice(HANDLE device) : device_(device) {}

  uint32_t ioctl(uint32_t code, std::span<uint8_t> bytes, BusEvent* event) override {
    if (abandoned_) return kErrorRequestTimedOut;  // the device hung: it takes nothing more
    HANDLE completion = event ? static_cast<WinBusEvent*>(event)->get() : nullptr;
    win::DeviceRequestResult result =
        win::overlapped_ioctl(device_.get(), code, bytes, completion, kBusRequestDeadline);
    abandoned_ = result.abandoned;
    return result.error;
  }

 private:
  win::UniqueHandle<> device_;
  bool abandoned_ = false;
};

class WinGamepadBusDevices final : public GamepadBusDevices {
 public:
  tl::expected<std::vector<std::string>, uint32_t> bus_paths() override {
    GUID guid = bus_interface_class();
    win::UniqueHandle<DeviceInfoSetTraits> set(
        ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return tl::unexpected(static_cast<uint32_t>(::GetLastError()));
    std::vector<std::string> paths;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &guid, index, &data)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_ITEMS) break;
        // Any other error drops the paths gathered so far, while finding no bus at all gives an
        // empty list.
        return tl::unexpected(static_cast<uint32_t>(error));
      }
      DWORD required = 0;  // first call: the size of the detail record
      ::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
      // Skips an interface whose size query gave nothing usable, and keeps the cbSize write below
      // inside the storage.
      if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<uint8_t> storage(required);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);  // of the fixed part
      if (!::SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr))
        continue;
      if (auto path = from_wide(detail->DevicePath)) paths.push_back(std::move(*path));
    }
    return paths;
  }

  tl::expected<std::unique_ptr<BusDevice>, uint32_t> open(const std::string& path) override {
    auto wide = to_wide(path);
    if (!wide) return tl::unexpected(uint32_t{ERROR_INVALID_NAME});
    HANDLE device = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE)
      return tl::unexpected(static_cast<uint32_t>(::GetLastError()));
    return std::make_unique<WinBusDevice>(device);
  }

  std::unique_ptr<BusEvent> create_event() override {
    // Auto-reset and initially unsignalled: the wait that sees a completion also clears it, so the
    // event can serve one request after another.
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return nullptr;
    return std::make_unique<WinBusEvent>(event);
  }
};

}  // namespace

FacilitySlot<GamepadBusDevices>& gamepad_bus_devices() {
  // Never deleted, so the slot stays usable while static objects are destroyed at exit.
  static auto* const slot = new FacilitySlot<GamepadBusDevices>(*new WinGamepadBusDevices());
  return *slot;
}

}  // namespace platform
