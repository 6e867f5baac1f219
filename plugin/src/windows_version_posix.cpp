#include "windows_version.hpp"

namespace glasses_sdk {

namespace {

// This system is no Windows: no version test holds, and the answer is "Windows " alone.
class NoWindows : public VersionCheck {
 public:
  bool is_at_least(uint32_t, uint32_t) const override { return false; }
};

}  // namespace

const VersionCheck& system_version_check() {
  static const NoWindows* const check = new NoWindows();
  return *check;
}

}  // namespace glasses_sdk
