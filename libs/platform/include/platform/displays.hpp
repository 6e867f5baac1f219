#pragma once
// The Windows display stack as thin calls with Win32 semantics: monitors, display settings, DPI,
// device contexts, display-configuration names, display devices and mode changes. Texts are
// UTF-8 (the A calls take their device name as ANSI bytes). On Windows the calls are the real
// ones; elsewhere the system object is the simulated desktop of sim_displays.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facility.hpp"

namespace platform {

// An HMONITOR value; 0 is no monitor.
using MonitorHandle = uint64_t;

// Values of the Win32 constants that callers pass or test.
inline constexpr uint32_t kMonitorInfoFlagPrimary = 0x1;       // MONITORINFOF_PRIMARY
inline constexpr uint32_t kMonitorDefaultToNull = 0;           // MONITOR_DEFAULTTONULL
inline constexpr uint32_t kMonitorDefaultToPrimary = 1;        // MONITOR_DEFAULTTOPRIMARY
inline constexpr uint32_t kMonitorDefaultToNearest = 2;        // MONITOR_DEFAULTTONEAREST
inline constexpr uint32_t kEnumCurrentSettings = 0xFFFFFFFF;   // ENUM_CURRENT_SETTINGS
inline constexpr uint32_t kEnumRegistrySettings = 0xFFFFFFFE;  // ENUM_REGISTRY_SETTINGS
inline constexpr uint32_t kMdtEffectiveDpi = 0;                // MDT_EFFECTIVE_DPI

// dmFields bits.
inline constexpr uint32_t kDmDisplayOrientation = 0x00000080;
inline constexpr uint32_t kDmPosition = 0x00000020;
inline constexpr uint32_t kDmDisplayFixedOutput = 0x20000000;
inline constexpr uint32_t kDmBitsPerPel = 0x00040000;
inline constexpr uint32_t kDmPelsWidth = 0x00080000;
inline constexpr uint32_t kDmPelsHeight = 0x00100000;
inline constexpr uint32_t kDmDisplayFlags = 0x00200000;
inline constexpr uint32_t kDmDisplayFrequency = 0x00400000;

// dmDisplayOrientation values.
inline constexpr uint32_t kDmdoDefault = 0, kDmdo90 = 1, kDmdo180 = 2, kDmdo270 = 3;

// ChangeDisplaySettingsEx flags and results.
inline constexpr uint32_t kCdsUpdateRegistry = 0x00000001;
inline constexpr uint32_t kCdsTest = 0x00000002;
inline constexpr uint32_t kCdsGlobal = 0x00000008;
inline constexpr uint32_t kCdsNoReset = 0x10000000;
inline constexpr uint32_t kCdsReset = 0x40000000;
inline constexpr int32_t kDispChangeSuccessful = 0;
inline constexpr int32_t kDispChangeFailed = -1;
inline constexpr int32_t kDispChangeBadMode = -2;
inline constexpr int32_t kDispChangeBadFlags = -4;
inline constexpr int32_t kDispChangeBadParam = -5;

// DISPLAY_DEVICE StateFlags bits.
inline constexpr uint32_t kDisplayDeviceAttachedToDesktop = 0x00000001;
inline constexpr uint32_t kDisplayDevicePrimaryDevice = 0x00000004;

// QueryDisplayConfig.
inline constexpr uint32_t kQdcOnlyActivePaths = 0x00000002;
inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorInsufficientBuffer = 122;  // the topology changed in between

// GetMonitorInfoW with a MONITORINFOEXW.
struct MonitorInfo {
  std::string device;  // szDevice, e.g. "\\.\DISPLAY1"
  uint32_t flags = 0;  // dwFlags
};

// The display part of a DEVMODE. `fields` is dmFields: a change uses only the flagged values.
// A mode that the settings query read keeps the whole record the system filled, and a change
// passes that record back with these values written over it, so what they do not name (the
// record's versions, its device name, the driver's other fields) goes back as the system gave it.
struct DisplayMode {
  uint32_t fields = 0;
  int32_t x = 0;  // dmPosition
  int32_t y = 0;
  uint32_t orientation = 0;   // dmDisplayOrientation
  uint32_t fixed_output = 0;  // dmDisplayFixedOutput
  uint32_t bits_per_pel = 0;
  uint32_t width = 0;  // dmPelsWidth
  uint32_t height = 0;
  uint32_t display_flags = 0;
  uint32_t frequency = 0;  // dmDisplayFrequency, Hz
  // The facility's own bytes of that record; empty for a mode made by hand, and on the
  // simulated desktop, which has no such record.
  std::vector<uint8_t> system_record;

  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct MonitorDpi {
  uint32_t x = 0;
  uint32_t y = 0;
};

// GetDeviceCaps of a device context made with CreateDCW(device, device, NULL, NULL).
struct DeviceCaps {
  int32_t horz_size = 0;         // HORZSIZE, mm
  int32_t vert_size = 0;         // VERTSIZE, mm
  int32_t horz_res = 0;          // HORZRES
  int32_t desktop_horz_res = 0;  // DESKTOPHORZRES
};

// A LUID of a display adapter.
struct AdapterId {
  uint32_t low = 0;
  int32_t high = 0;
  friend bool operator==(const AdapterId&, const AdapterId&) = default;
};

// One DISPLAYCONFIG_PATH_INFO: its source and target.
struct DisplayPath {
  AdapterId source_adapter;
  uint32_t source_id = 0;
  AdapterId target_adapter;
  uint32_t target_id = 0;
};

// GetDisplayConfigBufferSizes: the counts, or the Win32 error code.
struct DisplayConfigSizes {
  int32_t error = kErrorSuccess;
  uint32_t paths = 0;
  uint32_t modes = 0;
};

// QueryDisplayConfig: the paths, or the Win32 error code (kErrorInsufficientBuffer when the
// sizes were too small).
struct DisplayConfigQuery {
  int32_t error = kErrorSuccess;
  std::vector<DisplayPath> paths;
};

// EnumDisplayDevicesW with a DISPLAY_DEVICEW.
struct DisplayDevice {
  std::string name;    // DeviceName
  std::string string;  // DeviceString
  uint32_t state_flags = 0;
  std::string id;   // DeviceID
  std::string key;  // DeviceKey
};

class Displays {
 public:
  virtual ~Displays() = default;

  // EnumDisplayMonitors over the whole virtual screen; none when it returns zero.
  virtual std::optional<std::vector<MonitorHandle>> enum_display_monitors() = 0;
  virtual std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor) = 0;
  // EnumDisplaySettingsW into a DEVMODEW that is zero except its size and versions (0x0401).
  // The record is kept in the mode (system_record).
  virtual std::optional<DisplayMode> enum_display_settings(std::string_view device,
                                                           uint32_t mode_num) = 0;
  // EnumDisplaySettingsA into a zeroed DEVMODEA with only its size set.
  virtual std::optional<DisplayMode> enum_display_settings_a(std::string_view device,
                                                             uint32_t mode_num) = 0;
  virtual MonitorHandle monitor_from_point(int32_t x, int32_t y, uint32_t flags) = 0;
  // Shcore's GetProcessDpiAwareness for this process; none when Shcore or the function is
  // missing or the call fails.
  virtual std::optional<int32_t> process_dpi_awareness() = 0;
  // Shcore's GetDpiForMonitor; none when Shcore or the function is missing or the call fails.
  virtual std::optional<MonitorDpi> dpi_for_monitor(MonitorHandle monitor, uint32_t dpi_type) = 0;
  // None when CreateDCW fails. The device context is deleted before this returns.
  virtual std::optional<DeviceCaps> device_caps(std::string_view device) = 0;
  virtual DisplayConfigSizes display_config_buffer_sizes(uint32_t flags) = 0;
  virtual DisplayConfigQuery query_display_config(uint32_t flags, DisplayConfigSizes sizes) = 0;
  // DisplayConfigGetDeviceInfo for the source's GDI name (viewGdiDeviceName, up to its
  // terminator) and for the target's monitorFriendlyDeviceName (may be empty).
  virtual std::optional<std::string> display_config_source_name(AdapterId adapter,
                                                                uint32_t source_id) = 0;
  virtual std::optional<std::string> display_config_target_name(AdapterId adapter,
                                                                uint32_t target_id) = 0;
  // EnumDisplayDevicesW; `device` none lists the display adapters, a device name lists the
  // monitors under it. None when it returns zero.
  virtual std::optional<DisplayDevice> enum_display_devices(std::optional<std::string_view> device,
                                                            uint32_t index, uint32_t flags) = 0;
  // ChangeDisplaySettingsExW with no window and no parameter; `device` none and `mode` null with
  // kCdsReset applies what was staged with kCdsNoReset. The record passed is the mode's own
  // (read by the W query) with its values written over it, else a fresh one. Returns the
  // DISP_CHANGE code.
  virtual int32_t change_display_settings_ex(std::optional<std::string_view> device,
                                             const DisplayMode* mode, uint32_t flags) = 0;
  // The same through the A function, with the record of the A query.
  virtual int32_t change_display_settings_ex_a(std::optional<std::string_view> device,
                                               const DisplayMode* mode, uint32_t flags) = 0;
};

FacilitySlot<Displays>& displays();

}  // namespace platform
