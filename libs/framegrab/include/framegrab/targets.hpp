#pragma once
// Capture targets: the displays and the top-level windows of other processes that the system's
// capture picker can hand back, listed the way the picker's answer is matched against them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "framegrab/desktop.hpp"

namespace framegrab {

inline constexpr char kFailedToEnumerateMonitors[] = "Failed to enumerate monitors";
inline constexpr char kFailedToGetMonitorName[] = "Failed to get monitor name";
inline constexpr char kFailedToEnumerateWindows[] = "Failed to enumerate windows";

enum class TargetKind { Display, Window };

struct CaptureTarget {
  TargetKind kind = TargetKind::Display;
  // Display: the monitor's device name ("\\.\DISPLAY1"); window: its text, empty when it has none.
  std::string title;
  NativeHandle raw_handle = 0;  // the HMONITOR or the HWND
  // Always present: a display's current mode (0 for a value that cannot be read), a window's
  // window rectangle, frame included ((0, 0) when it cannot be read).
  std::optional<std::pair<int32_t, int32_t>> size;
  std::optional<std::pair<int32_t, int32_t>> origin;  // always absent
  uint32_t id = 0;                                    // raw_handle, low 32 bits

  bool operator==(const CaptureTarget&) const = default;
};

// Every display in enumeration order, then every kept window in enumeration order: visible,
// owned by another process, with a client rectangle, neither a child nor a tool window. Fails
// with one of the texts above.
[[nodiscard]] tl::expected<std::vector<CaptureTarget>, std::string> get_all_targets();

// A copy of the first target, none for an empty list.
std::optional<CaptureTarget> first_capture_target(const std::vector<CaptureTarget>& targets);

}  // namespace framegrab
