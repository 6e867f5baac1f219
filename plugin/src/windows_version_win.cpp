/*
 * Answers version questions through the Windows API: each call fills in the wanted version, builds
 * a mask of comparisons and lets Windows compare.
 */
#include "windows_version.hpp"

#include <windows.h>

namespace glasses_sdk {

namespace {

// Five 4-byte fields, 128 UTF-16 units, three 2-byte fields and two single bytes: 20 + 256 + 6 + 2
// = 284.
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

class SystemVersionCheck : public VersionCheck {
 public:
  bool is_at_least(uint32_t major, uint32_t minor) const override {
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = 0;
    DWORDLONG conditions = 0;
    // Each call adds one field's comparison to the mask, so the result must be passed on. A
    // greater major version decides alone: 10.0 passes 6.2 although 0 is below 2.
    conditions = ::VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = ::VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = ::VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    // Unlike the version query functions, this one is not deprecated and follows the manifest.
    return ::VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                                conditions) != FALSE;
  }
};

}  // namespace

const VersionCheck& system_version_check() {
  static const SystemVersionCheck* const check = new SystemVersionCheck();
  return *check;
}

}  // namespace glasses_sdk
