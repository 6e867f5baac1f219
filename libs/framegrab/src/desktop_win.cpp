/*
 * Reads monitors and windows from Win32 and hands them out as plain integer handles, UTF-16
 * strings and optionals. Each enumeration passes a stack-allocated collector through the
 * callback's LPARAM, and the callback appends to it until the system runs out of items or an
 * append throws. The other queries take one of those handles, or a device name obtained from one,
 * and ask the system afresh, so a window that closes in between gives an empty or zero answer.
 */
#include "framegrab/desktop.hpp"

#include <string>

#include "win/win32.hpp"

namespace framegrab {
namespace {

HWND to_hwnd(NativeHandle h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }
NativeHandle to_native(void* h) {
  return static_cast<NativeHandle>(reinterpret_cast<uintptr_t>(h));
}

// Carries the result and the error across the C callback boundary, since the callback itself can
// only answer continue or stop.
struct Collected {
  std::vector<NativeHandle> handles;
  bool failed = false;  // the collector could not keep a handle
};

// The cast back from LPARAM is valid because EnumDisplayMonitors calls this before it returns,
// while the caller's Collected is still alive.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* collected = reinterpret_cast<Collected*>(data);
  try {
    collected->handles.push_back(to_native(monitor));
    return TRUE;
  } catch (...) {
    collected->failed = true;
    return FALSE;  // nothing may unwind through the OS
  }
}

BOOL CALLBACK collect_window(HWND window, LPARAM data) {
  auto* collected = reinterpret_cast<Collected*>(data);
  try {
    collected->handles.push_back(to_native(window));
    return TRUE;
  } catch (...) {
    // Returning FALSE alone may leave the last error at 0, which enum_windows would read as
    // success; this flag keeps a partial list from being returned.
    collected->failed = true;
    return FALSE;
  }
}

class Win32DesktopListing final : public DesktopListing {
 public:
  std::optional<std::vector<NativeHandle>> enum_monitors() override {
    Collected collected;
    if (!::EnumDisplayMonitors(nullptr, nullptr, collect_monitor,
                               reinterpret_cast<LPARAM>(&collected)) ||
        collected.failed)
      return std::nullopt;
    // The explicit move matters: handles is a member, not a local variable, so a plain return
    // would copy it.
    return std::move(collected.handles);
  }

  std::optional<std::u16string> monitor_device_name(NativeHandle monitor) override {
    static_assert(sizeof(MONITORINFOEXW) == 104);
    MONITORINFOEXW info{};
    // The size tells GetMonitorInfoW that the larger EX structure was passed; szDevice is filled
    // in only for that one.
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(monitor)), &info))
      return std::nullopt;
    // The scan is bounded by the array, so a name without a terminator cannot run past it. For
    // \\.\DISPLAY1 it stops at 12.
    size_t len = 0;
    while (len < CCHDEVICENAME && info.szDevice[len] != L'\0') ++len;
    return std::u16string(reinterpret_cast<const char16_t*>(info.szDevice), len);
  }

  std::optional<std::pair<uint32_t, uint32_t>> current_mode(std::u16string_view device) override {
    // A string view need not end in NUL, but the API expects a terminated string, so the name is
    // copied first.
    std::wstring name(reinterpret_cast<const wchar_t*>(device.data()), device.size());
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!::EnumDisplaySettingsW(name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) return std::nullopt;
    return std::pair{static_cast<uint32_t>(mode.dmPelsWidth),
                     static_cast<uint32_t>(mode.dmPelsHeight)};
  }

  std::optional<std::vector<NativeHandle>> enum_windows() override {
    Collected collected;
    // FALSE also comes back when there was nothing to enumerate: only a last error set by the
    // call itself makes it a failure.
    ::SetLastError(0);
    BOOL done = ::EnumChildWindows(::GetDesktopWindow(), collect_window,
                                   reinterpret_cast<LPARAM>(&collected));
    // Read straight after the enumeration, before another API call can overwrite it.
    DWORD error = ::GetLastError();
    if ((!done && error != 0) || collected.failed) return std::nullopt;
    return std::move(collected.handles);
  }

  bool is_visible(NativeHandle window) override { return ::IsWindowVisible(to_hwnd(window)); }

  uint32_t window_process_id(NativeHandle window) override {
    // Stays 0 when the window no longer exists.
    DWORD process = 0;
    ::GetWindowThreadProcessId(to_hwnd(window), &process);
    return process;
  }
  uint32_t current_process_id() override { return ::GetCurrentProcessId(); }

  bool has_client_rect(NativeHandle window) override {
    RECT rect;
    // The rectangle itself is discarded; what counts is whether the window can still supply one.
    return ::GetClientRect(to_hwnd(window), &rect) != 0;
  }

  uint64_t style(NativeHandle window) override {
    // A failed call returns 0, which reads as a window with no style bits set.
    return static_cast<uint64_t>(::GetWindowLongPtrW(to_hwnd(window), GWL_STYLE));
  }
  uint64_t ex_style(NativeHandle window) override {
    return static_cast<uint64_t>(::GetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE));
  }

  std::u16string window_text(NativeHandle window) override {
    int length = ::GetWindowTextLengthW(to_hwnd(window));
    if (length <= 0) return {};
    // One extra unit leaves room for the terminator that GetWindowTextW writes. A reported length
    // of 5 gives a 6-unit buffer.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int read = ::GetWindowTextW(to_hwnd(window), text.data(), length + 1);
    if (read <= 0) return {};
    // The title can change between the two calls and the reported length may exceed the real one,
    // so the count actually copied decides; this also drops the terminator.
    text.resize(static_cast<size_t>(read));
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
  }

  std::optional<WindowRect> window_rect(NativeHandle window) override {
    RECT rect;
    if (!::GetWindowRect(to_hwnd(window), &rect)) return std::nullopt;
    // These are screen edges, not a size, and can be negative on a monitor left of or above the
    // primary one.
    return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
  }
};

}  // namespace

platform::FacilitySlot<DesktopListing>& desktop_listing() {
  static auto* const slot = new platform::FacilitySlot<DesktopListing>(*new Win32DesktopListing());
  return *slot;
}

}  // namespace framegrab
