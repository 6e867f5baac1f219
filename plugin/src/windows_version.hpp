#pragma once
// The Windows version as Windows reports it to this application, and the plugin's text for it.

#include <cstdint>
#include <string>

namespace glasses_sdk {

// Whether the system is version major.minor, service pack 0, or later. Windows answers by the
// application's manifest: without one that declares Windows 10 support, a newer Windows admits
// to 6.2 at most.
class VersionCheck {
 public:
  virtual ~VersionCheck() = default;
  virtual bool is_at_least(uint32_t major, uint32_t minor) const = 0;
};

// The process-wide check: the system's, unless a test installed another.
const VersionCheck& version_check();

// Borrows `check` for as long as it stays installed; nullptr puts the system's check back.
void install_version_check(const VersionCheck* check);

// "Windows " followed by the newest of "10+" (10.0), "8" (6.2) and "7" (6.1) that the check
// admits, asked in that order; nothing follows the blank on an older system.
std::string platform_version_text(const VersionCheck& check);

// The system's own check, immortal; defined per system.
const VersionCheck& system_version_check();

}  // namespace glasses_sdk
