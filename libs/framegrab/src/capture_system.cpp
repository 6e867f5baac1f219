#include "framegrab/capture_system.hpp"

#include <fmt/format.h>

namespace framegrab {

std::string hresult_text(CaptureSystem& system, Hresult code) {
  std::string description = system.describe(code);
  // Some systems have no description for a code: the code itself always goes with the text.
  if (description.empty()) return fmt::format("0x{:08X}", static_cast<uint32_t>(code));
  return fmt::format("{} (0x{:08X})", description, static_cast<uint32_t>(code));
}

}  // namespace framegrab
