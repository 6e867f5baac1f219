#include "platform/displays.hpp"

#include <cstring>
#include <cwchar>
#include <vector>

#include "win/display_mode_record.hpp"
#include "win/win32.hpp"

namespace platform {
namespace {

// The system reads these structures by the size stated in them, so a build with other packing or
// another character width must fail here.
static_assert(sizeof(MONITORINFOEXW) == 104);
static_assert(sizeof(DEVMODEW) == 220);
static_assert(sizeof(DEVMODEA) == 156);
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
static_assert(sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME) == 84);
static_assert(sizeof(DISPLAYCONFIG_TARGET_DEVICE_NAME) == 420);

// Goes into both version fields of the wide DEVMODE; the A calls leave those fields zero.
constexpr WORD kDevModeSpecVersion = 0x0401;

// A text field of a Win32 structure: only the units before its terminator count, whatever the
// rest of the buffer holds.
template <size_t N>
std::string field_text(const wchar_t (&field)[N]) {
  // The bound comes first, so a field filled to its last unit without a terminator is taken whole
  // and not read past.
  size_t len = 0;
  while (len < N && field[len] != L'\0') ++len;
  return utf16_to_utf8_lossy(std::wstring_view(field, len));
}

// MonitorHandle carries the handle's value as an integer; collect_monitor and monitor_from_point
// do the reverse cast.
HMONITOR to_hmonitor(MonitorHandle h) {
  return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(h));
}

// The DEVMODE fields of a display, shared by the W and A structures, and the whole record.
template <class DevMode>
DisplayMode from_devmode(const DevMode& dm) {
  DisplayMode m;
  m.fields = dm.dmFields;
  m.x = dm.dmPosition.x;
  m.y = dm.dmPosition.y;
  m.orientation = dm.dmDisplayOrientation;
  m.fixed_output = dm.dmDisplayFixedOutput;
  m.bits_per_pel = dm.dmBitsPerPel;
  m.width = dm.dmPelsWidth;
  m.height = dm.dmPelsHeight;
  m.display_flags = dm.dmDisplayFlags;
  m.frequency = dm.dmDisplayFrequency;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&dm);
  m.system_record.assign(bytes, bytes + sizeof dm);
  return m;
}

// The record the query filled, when the mode holds one of this structure, else `fresh`; with the
// mode's values written over it. The values the caller did not change are the record's own, so
// only the changed fields differ from what the system gave.
template <class DevMode>
DevMode to_devmode(const DisplayMode& m, const DevMode& fresh) {
  DevMode dm = fresh;
  if (m.system_record.size() == sizeof dm) {
    std::memcpy(&dm, m.system_record.data(), sizeof dm);
    dm.dmDriverExtra = 0;  // the driver's private bytes past the record were not kept
  }
  dm.dmFields = m.fields;
  dm.dmPosition.x = m.x;
  dm.dmPosition.y = m.y;
  dm.dmDisplayOrientation = m.orientation;
  dm.dmDisplayFixedOutput = m.fixed_output;
  dm.dmBitsPerPel = m.bits_per_pel;
  dm.dmPelsWidth = m.width;
  dm.dmPelsHeight = m.height;
  dm.dmDisplayFlags = m.display_flags;
  dm.dmDisplayFrequency = m.frequency;
  return dm;
}

}  // namespace

DEVMODEW mode_record_w(const DisplayMode& mode) {
  DEVMODEW fresh{};
  fresh.dmSpecVersion = kDevModeSpecVersion;
  fresh.dmDriverVersion = kDevModeSpecVersion;
  fresh.dmSize = sizeof(fresh);
  return to_devmode(mode, fresh);
}

DEVMODEA mode_record_a(const DisplayMode& mode) {
  DEVMODEA fresh{};
  fresh.dmSize = sizeof(fresh);
  return to_devmode(mode, fresh);
}

namespace {

// A device name for the A functions. A name with a zero byte inside cannot be passed as it
// stands and becomes the empty name.
std::string ansi_name(std::string_view device) {
  if (device.find('\0') != std::string_view::npos) return {};
  return std::string(device);
}

// Called once per monitor by EnumDisplayMonitors; data is the address of the vector in
// enum_display_monitors. Returning FALSE ends the enumeration and makes it fail, so running out of
// memory gives no list rather than a partial one.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  try {
    reinterpret_cast<std::vector<MonitorHandle>*>(data)->push_back(
        static_cast<MonitorHandle>(reinterpret_cast<uintptr_t>(monitor)));
    return TRUE;
  } catch (...) {
    return FALSE;  // nothing may unwind through the OS
  }
}

// Shcore.dll is missing before Windows 8.1, so it is loaded for each question.
template <class Fn>
Fn* shcore_function(win::UniqueLibrary& library, const char* name) {
  // The caller owns the library, because the returned function pointer is valid only while the DLL
  // stays loaded. Null means that either the DLL or the function is absent.
  library.reset(::LoadLibraryW(L"Shcore.dll"));
  if (!library) return nullptr;
  return reinterpret_cast<Fn*>(reinterpret_cast<void*>(::GetProcAddress(library.get(), name)));
}

using GetProcessDpiAwarenessFn = HRESULT WINAPI(HANDLE process, int* awareness);
using GetDpiForMonitorFn = HRESULT WINAPI(HMONITOR monitor, int type, UINT* x, UINT* y);

// CreateDCW reports failure with null, and a context it made must be released with DeleteDC, not
// ReleaseDC.
struct DcTraits {
  static HDC invalid() { return nullptr; }
  static void close(HDC dc) { ::DeleteDC(dc); }
};

class Win32Displays final : public Displays {
 public:
  std::optional<std::vector<MonitorHandle>> enum_display_monitors() override {
    std::vector<MonitorHandle> handles;
    // A null context and a null clip rectangle ask for all monitors of the desktop.
    if (!::EnumDisplayMonitors(nullptr, nullptr, collect_monitor,
                               reinterpret_cast<LPARAM>(&handles)))
      return std::nullopt;
    return handles;
  }

  std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor) override {
    MONITORINFOEXW info{};
    // The size tells the system that this is the extended structure; with the size of the plain
    // one it would not fill in szDevice.
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(to_hmonitor(monitor), &info)) return std::nullopt;
    return MonitorInfo{field_text(info.szDevice), info.dwFlags};
  }

  std::optional<DisplayMode> enum_display_settings(std::string_view device,
                                                   uint32_t mode_num) override {
    auto name = to_wide(device);
    if (!name) return std::nullopt;
    DEVMODEW dm{};
    dm.dmSpecVersion = kDevModeSpecVersion;
    dm.dmDriverVersion = kDevModeSpecVersion;
    // The size must be set before the call. dmDriverExtra stays zero, so no private driver data is
    // written after the structure.
    dm.dmSize = sizeof(dm);
    // Fails for a mode number past the last one too, so an empty result is also how a walk from 0
    // upwards ends.
    if (!::EnumDisplaySettingsW(name->c_str(), mode_num, &dm)) return std::nullopt;
    return from_devmode(dm);
  }

  std::optional<DisplayMode> enum_display_settings_a(std::string_view device,
                                                     uint32_t mode_num) override {
    std::string name = ansi_name(device);
    DEVMODEA dm{};
    dm.dmSize = sizeof(dm);
    if (!::EnumDisplaySettingsA(name.c_str(), mode_num, &dm)) return std::nullopt;
    return from_devmode(dm);
  }

  MonitorHandle monitor_from_point(int32_t x, int32_t y, uint32_t flags) override {
    // With flags that ask for no fallback, a point outside every monitor gives a null monitor,
    // returned as 0.
    HMONITOR monitor = ::MonitorFromPoint(POINT{x, y}, flags);
    return static_cast<MonitorHandle>(reinterpret_cast<uintptr_t>(monitor));
  }

  std::optional<int32_t> process_dpi_awareness() override {
    win::UniqueLibrary shcore;
    auto* fn = shcore_function<GetProcessDpiAwarenessFn>(shcore, "GetProcessDpiAwareness");
    if (!fn) return std::nullopt;
    int awareness = 0;
    // A null process handle means the calling process.
    if (FAILED(fn(nullptr, &awareness))) return std::nullopt;
    return awareness;
  }

  std::optional<MonitorDpi> dpi_for_monitor(MonitorHandle monitor, uint32_t dpi_type) override {
    win::UniqueLibrary shcore;
    auto* fn = shcore_function<GetDpiForMonitorFn>(shcore, "GetDpiForMonitor");
    if (!fn) return std::nullopt;
    UINT x = 0, y = 0;
    if (FAILED(fn(to_hmonitor(monitor), static_cast<int>(dpi_type), &x, &y))) return std::nullopt;
    return MonitorDpi{x, y};
  }

  std::optional<DeviceCaps> device_caps(std::string_view device) override {
    auto name = to_wide(device);
    if (!name) return std::nullopt;
    // The guard deletes the context on every return path.
    win::UniqueHandle<DcTraits> dc(::CreateDCW(name->c_str(), name->c_str(), nullptr, nullptr));
    if (!dc) return std::nullopt;
    // The first two are millimetres, the others pixels. Under display scaling HORZRES can be
    // smaller than DESKTOPHORZRES, e.g. 1536 against 1920 at 125%.
    return DeviceCaps{::GetDeviceCaps(dc.get(), HORZSIZE), ::GetDeviceCaps(dc.get(), VERTSIZE),
                      ::GetDeviceCaps(dc.get(), HORZRES),
                      ::GetDeviceCaps(dc.get(), DESKTOPHORZRES)};
  }

  DisplayConfigSizes display_config_buffer_sizes(uint32_t flags) override {
    UINT32 paths = 0, modes = 0;
    LONG error = ::GetDisplayConfigBufferSizes(flags, &paths, &modes);
    if (error != ERROR_SUCCESS) return DisplayConfigSizes{static_cast<int32_t>(error), 0, 0};
    return DisplayConfigSizes{kErrorSuccess, paths, modes};
  }

  DisplayConfigQuery query_display_config(uint32_t flags, DisplayConfigSizes sizes) override {
    // The sizes should come from display_config_buffer_sizes with the same flags. If the displays
    // change in between, the query can fail because the buffers are too small, and the caller then
    // has to ask for the sizes again.
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(sizes.paths);
    // The system requires the mode array, though only the paths are passed on.
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(sizes.modes);
    UINT32 path_count = sizes.paths, mode_count = sizes.modes;
    LONG error =
        ::QueryDisplayConfig(flags, &path_count, paths.data(), &mode_count, modes.data(), nullptr);
    DisplayConfigQuery result;
    result.error = static_cast<int32_t>(error);
    if (error != ERROR_SUCCESS) return result;
    // The call has replaced path_count with the number of entries it filled, which may be lower
    // than the buffer's size.
    for (UINT32 i = 0; i < path_count && i < paths.size(); ++i) {
      const auto& p = paths[i];
      result.paths.push_back(
          DisplayPath{AdapterId{p.sourceInfo.adapterId.LowPart, p.sourceInfo.adapterId.HighPart},
                      p.sourceInfo.id,
                      AdapterId{p.targetInfo.adapterId.LowPart, p.targetInfo.adapterId.HighPart},
                      p.targetInfo.id});
    }
    return result;
  }

  std::optional<std::string> display_config_source_name(AdapterId adapter,
                                                        uint32_t source_id) override {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME request{};
    // The header is the whole question: type selects what to ask, size names the structure, and
    // adapter and id pick the source. The header is its first member, so the answer lands in the
    // same structure.
    request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    request.header.size = sizeof(request);
    request.header.adapterId.LowPart = adapter.low;
    request.header.adapterId.HighPart = adapter.high;
    request.header.id = source_id;
    if (::DisplayConfigGetDeviceInfo(&request.header) != ERROR_SUCCESS) return std::nullopt;
    return field_text(request.viewGdiDeviceName);
  }

  std::optional<std::string> display_config_target_name(AdapterId adapter,
                                                        uint32_t target_id) override {
    // Works like the source query, but the id is a target's, from DisplayPath; source and target
    // ids are not interchangeable.
    DISPLAYCONFIG_TARGET_DEVICE_NAME request{};
    request.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    request.header.size = sizeof(request);
    request.header.adapterId.LowPart = adapter.low;
    request.header.adapterId.HighPart = adapter.high;
    request.header.id = target_id;
    if (::DisplayConfigGetDeviceInfo(&request.header) != ERROR_SUCCESS) return std::nullopt;
    return field_text(request.monitorFriendlyDeviceName);
  }

  std::optional<DisplayDevice> enum_display_devices(std::optional<std::string_view> device,
                                                    uint32_t index, uint32_t flags) override {
    // No device means null, which lists the adapters; an adapter's name lists its monitors. A name
    // that cannot be converted must therefore return early, since falling back to null would
    // answer a different question.
    std::optional<std::wstring> name;
    if (device) {
      name = to_wide(*device);
      if (!name) return std::nullopt;
    }
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    if (!::EnumDisplayDevicesW(name ? name->c_str() : nullptr, index, &dd, flags))
      return std::nullopt;
    return DisplayDevice{field_text(dd.DeviceName), field_text(dd.DeviceString), dd.StateFlags,
                         field_text(dd.DeviceID), field_text(dd.DeviceKey)};
  }

  int32_t change_display_settings_ex(std::optional<std::string_view> device,
                                     const DisplayMode* mode, uint32_t flags) override {
    std::optional<std::wstring> name;
    if (device) {
      name = to_wide(*device);
      if (!name) return kDispChangeBadParam;
    }
    DEVMODEW dm{};
    if (mode) dm = mode_record_w(*mode);
    return ::ChangeDisplaySettingsExW(name ? name->c_str() : nullptr, mode ? &dm : nullptr, nullptr,
                                      flags, nullptr);
  }

  int32_t change_display_settings_ex_a(std::optional<std::string_view> device,
                                       const DisplayMode* mode, uint32_t flags) override {
    std::optional<std::string> name;
    if (device) name = ansi_name(*device);
    DEVMODEA dm{};
    if (mode) dm = mode_record_a(*mode);
    return ::ChangeDisplaySettingsExA(name ? name->c_str() : nullptr, mode ? &dm : nullptr, nullptr,
                                      flags, nullptr);
  }
};

}  // namespace

// Made on first use and never destroyed, so it can still be used while static objects are torn
// down at exit.
FacilitySlot<Displays>& displays() {
  static auto* const slot = new FacilitySlot<Displays>(*new Win32Displays());
  return *slot;
}

}  // namespace platform
