/*
 * Builds the list of things that can be captured: first the monitors, then the windows that pass
 * the filters. The DesktopListing supplies raw handles, and each handle is turned into a
 * CaptureTarget with a title, a size and a short id. Failing to enumerate, or to name a monitor,
 * fails the whole call, while an unreadable size merely becomes zero.
 */
#include "framegrab/targets.hpp"

#include "platform/utf.hpp"

namespace framegrab {
namespace {

// Handles that differ only above bit 31 get the same id: 0x100010A2C and 0x00010A2C both give
// 0x00010A2C. raw_handle keeps the full value.
uint32_t low_32_bits(NativeHandle handle) { return static_cast<uint32_t>(handle); }

[[nodiscard]] tl::expected<CaptureTarget, std::string> display_target(DesktopListing& desktop,
                                                                      NativeHandle monitor) {
  auto device = desktop.monitor_device_name(monitor);
  if (!device) return tl::unexpected(std::string(kFailedToGetMonitorName));
  auto title = platform::utf16_to_utf8(*device);
  if (!title) return tl::unexpected(std::string(kFailedToGetMonitorName));
  // Width and height come from two reads of the current mode.
  auto width_mode = desktop.current_mode(*device);
  auto height_mode = desktop.current_mode(*device);
  CaptureTarget target;
  target.kind = TargetKind::Display;
  target.title = std::move(*title);
  target.raw_handle = monitor;
  // Each side falls back on its own: if only the first read fails, a 1920x1080 monitor is listed
  // as 0x1080.
  target.size = std::pair{width_mode ? static_cast<int32_t>(width_mode->first) : 0,
                          height_mode ? static_cast<int32_t>(height_mode->second) : 0};
  target.id = low_32_bits(monitor);
  return target;
}

// The filters in this order: a later one is not asked about a window an earlier one dropped.
bool is_kept_window(DesktopListing& desktop, NativeHandle window, uint32_t own_process) {
  if (!desktop.is_visible(window)) return false;
  // Keeps the calling process's own windows out of the list.
  if (desktop.window_process_id(window) == own_process) return false;
  if (!desktop.has_client_rect(window)) return false;
  // Both masks must be clear, so child windows and tool windows are dropped.
  return (desktop.style(window) & kWsChild) == 0 &&
         (desktop.ex_style(window) & kWsExToolWindow) == 0;
}

CaptureTarget window_target(DesktopListing& desktop, NativeHandle window) {
  CaptureTarget target;
  target.kind = TargetKind::Window;
  // One unpaired surrogate in one title must not fail every listing: it becomes U+FFFD.
  target.title = platform::utf16_to_utf8_lossy(desktop.window_text(window));
  target.raw_handle = window;
  auto rect = desktop.window_rect(window);
  // The size is the difference of the edges: left -8 and right 1928 give a width of 1936. A window
  // that has just closed stays listed as 0x0.
  target.size =
      rect ? std::pair{rect->right - rect->left, rect->bottom - rect->top} : std::pair{0, 0};
  target.id = low_32_bits(window);
  return target;
}

}  // namespace

// The order matters to callers: the picker's match takes the first target that fits, so a monitor
// wins over a window with equal size and name.
tl::expected<std::vector<CaptureTarget>, std::string> get_all_targets() {
  DesktopListing& desktop = desktop_listing().get();
  auto monitors = desktop.enum_monitors();
  if (!monitors) return tl::unexpected(std::string(kFailedToEnumerateMonitors));
  std::vector<CaptureTarget> targets;
  for (NativeHandle monitor : *monitors) {
    auto target = display_target(desktop, monitor);
    if (!target) return tl::unexpected(std::move(target).error());
    targets.push_back(std::move(*target));
  }

  auto windows = desktop.enum_windows();
  if (!windows) return tl::unexpected(std::string(kFailedToEnumerateWindows));
  // Read once before the loop, as it is the same for all windows.
  const uint32_t own_process = desktop.current_process_id();
  for (NativeHandle window : *windows) {
    if (is_kept_window(desktop, window, own_process))
      targets.push_back(window_target(desktop, window));
  }
  return targets;
}

// Returns a copy of the front element, which in a list from get_all_targets is a monitor whenever
// there is one.
std::optional<CaptureTarget> first_capture_target(const std::vector<CaptureTarget>& targets) {
  if (targets.empty()) return std::nullopt;
  return targets.front();
}

}  // namespace framegrab
