#pragma once
// Whether this system offers screen capture.

#include <string>

#include <tl/expected.hpp>

namespace framegrab {

inline constexpr char kFailedToCheckSupport[] = "Failed to check support";

// False without version 8 of the universal API contract (the capture class is then not asked);
// else the capture class's IsSupported. On a thread without a COM apartment the process joins
// the multithreaded apartment once and the query is made again.
[[nodiscard]] tl::expected<bool, std::string> is_supported();

}  // namespace framegrab
