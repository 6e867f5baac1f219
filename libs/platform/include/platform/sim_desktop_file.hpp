#pragma once
// The simulated desktop's file: its JSON form, and the locked read-change-write of the file that
// SKYLOOM_SIM_DISPLAYS names, which the displays facility does at every call on Linux. A process
// that changes the desktop from outside (the fake display driver, a test harness) uses
// update_sim_desktop_file as well, so that no change of either side is lost.
//
// The form is an object with the members of SimDesktop, each display an object with the members
// of SimDisplay; every member may be left out and then takes its default:
//
//   {"displays": [{"device": "\\\\.\\DISPLAY1", "handle": 65537, "primary": true,
//                  "width": 2560, "height": 1440, "dpi": 144, "friendly_name": "Desk"}],
//    "dpi_awareness": 2}

#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/sim_displays.hpp"

namespace platform {

std::string sim_desktop_to_json(const SimDesktop& desktop);
// The reader's error text with its position on failure.
[[nodiscard]] tl::expected<SimDesktop, std::string> sim_desktop_from_json(std::string_view text);

// Reads the file (a missing file is a desktop without displays), runs `change` and, when it
// returns true, replaces the file atomically; the whole step holds an exclusive lock on
// "<path>.lock". A file that cannot be read, locked or written, or a malformed desktop, panics.
void update_sim_desktop_file(const std::string& path,
                             const std::function<bool(SimDesktop&)>& change);

}  // namespace platform
