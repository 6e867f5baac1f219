#pragma once
// The DEVMODE records that the displays facility passes to a mode change.

#include "platform/displays.hpp"
#include "win/win32.hpp"

namespace platform {

// The record the settings query filled for `mode` (of the W or A kind), with the mode's values
// written over it; for a mode made by hand or read by the other kind, a fresh record (the W one
// with its versions 0x0401, both with their size).
DEVMODEW mode_record_w(const DisplayMode& mode);
DEVMODEA mode_record_a(const DisplayMode& mode);

}  // namespace platform
