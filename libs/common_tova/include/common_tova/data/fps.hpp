#pragma once
// Capture frame rates.

#include <cstdint>

namespace tova {

enum class Fps : int32_t { F30 = 0, F60 = 1, F75 = 2, F90 = 3, F120 = 4 };

}  // namespace tova
