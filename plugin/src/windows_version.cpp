/*
 * Chooses between an installed check and the system's, and turns the chosen check's answers into
 * text.
 */
#include "windows_version.hpp"

#include <atomic>

namespace glasses_sdk {

namespace {

std::atomic<const VersionCheck*> installed{nullptr};

}  // namespace

const VersionCheck& version_check() {
  const VersionCheck* check = installed.load(std::memory_order_acquire);
  return check ? *check : system_version_check();
}

void install_version_check(const VersionCheck* check) {
  installed.store(check, std::memory_order_release);
}

std::string platform_version_text(const VersionCheck& check) {
  std::string text = "Windows ";
  // Newest first, because a newer system passes the older tests too: 6.3 fails 10.0, passes 6.2
  // and gives "8".
  if (check.is_at_least(10, 0))
    text += "10+";
  else if (check.is_at_least(6, 2))
    text += "8";
  else if (check.is_at_least(6, 1))
    text += "7";
  return text;
}

}  // namespace glasses_sdk
