#pragma once
// The desktop as the capture-target listing reads it: monitors with their device names and
// current modes, and the desktop's windows with what the listing filters on. On Windows the calls
// are the real Win32 ones; elsewhere the monitors are those of the simulated desktop
// (platform/sim_displays.hpp) and there are no windows. Tests install a scripted desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/facility.hpp"

namespace framegrab {

// An HMONITOR or HWND value.
using NativeHandle = uint64_t;

inline constexpr uint64_t kWsChild = 0x40000000;         // WS_CHILD
inline constexpr uint64_t kWsExToolWindow = 0x00000080;  // WS_EX_TOOLWINDOW

struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class DesktopListing {
 public:
  virtual ~DesktopListing() = default;

  // EnumDisplayMonitors over the whole virtual screen, in callback order; none when it fails.
  virtual std::optional<std::vector<NativeHandle>> enum_monitors() = 0;
  // szDevice of GetMonitorInfoW with a MONITORINFOEXW, up to its first zero; none when it fails.
  virtual std::optional<std::u16string> monitor_device_name(NativeHandle monitor) = 0;
  // dmPelsWidth and dmPelsHeight of EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS); none
  // when it fails.
  virtual std::optional<std::pair<uint32_t, uint32_t>> current_mode(std::u16string_view device) = 0;

  // EnumChildWindows of the desktop window, every window in enumeration order; none when it
  // reports a failure (FALSE with a last error that was cleared before the call and is not 0).
  virtual std::optional<std::vector<NativeHandle>> enum_windows() = 0;
  virtual bool is_visible(NativeHandle window) = 0;
  // GetWindowThreadProcessId's process id; GetCurrentProcessId.
  virtual uint32_t window_process_id(NativeHandle window) = 0;
  virtual uint32_t current_process_id() = 0;
  // Whether GetClientRect succeeds.
  virtual bool has_client_rect(NativeHandle window) = 0;
  // GetWindowLongPtrW with GWL_STYLE and GWL_EXSTYLE.
  virtual uint64_t style(NativeHandle window) = 0;
  virtual uint64_t ex_style(NativeHandle window) = 0;
  // GetWindowTextW into a buffer of GetWindowTextLengthW plus one units; empty when either gives
  // 0. The units as the window holds them, valid UTF-16 or not.
  virtual std::u16string window_text(NativeHandle window) = 0;
  virtual std::optional<WindowRect> window_rect(NativeHandle window) = 0;
};

platform::FacilitySlot<DesktopListing>& desktop_listing();

}  // namespace framegrab
