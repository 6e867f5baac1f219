#pragma once
// The simulated desktop's file on Linux: its JSON form, and the locked read-change-write of the
// file named by SKYLOOM_SIM_DISPLAYS that the displays facility does at every call. A process that
// changes the desktop from outside (the fake display driver, a test harness) uses
// update_sim_desktop_file as well, so that no change of either side is lost.
//
// The form is an object with the members of platform::SimDesktop, each display an object with
// the members of platform::SimDisplay; every member may be left out and then takes its default:
//
//   {"displays": [{"device": "\\\\.\\DISPLAY1", "handle": 65537, "primary": true,
//                  "width": 2560, "height": 1440, "dpi": 144, "friendly_name": "Desk"}],
//    "dpi_awareness": 2}

#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/sim_displays.hpp"

namespace tova {

std::string sim_desktop_to_json(const platform::SimDesktop& desktop);
// The reader's error text with its position on failure.
[[nodiscard]] tl::expected<platform::SimDesktop, std::string> sim_desktop_from_json(
    std::string_view text);

// Reads the file (a missing file is a desktop without displays), runs `change` and, when it
// returns true, replaces the file atomically; the whole step holds an exclusive lock on
// "<path>.lock". An unreadable file or malformed desktop panics. Linux only.
void update_sim_desktop_file(const std::string& path,
                             const std::function<bool(platform::SimDesktop&)>& change);

// Lets the displays facility read SKYLOOM_SIM_DISPLAYS on Linux, once per process. It runs when
// the lookups of this library are linked and loaded, and they call it again; other users of the
// displays facility may call it as well. Does nothing on Windows.
void use_sim_desktop_file();

}  // namespace tova
