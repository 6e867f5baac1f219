#pragma once
// What the plugin should answer on this system, found without the version check it uses.

#include <string>

namespace glasses_sdk::testing {

// The answer for an application that declares Windows 10 support in its manifest, or for one
// without a manifest, which a newer Windows tells it is at most 6.2.
std::string expected_version_text(bool declares_windows_10);

}  // namespace glasses_sdk::testing
