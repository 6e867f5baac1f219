/*
 * Reports the processor count, at least 1, from an environment override or else from the online
 * processors.
 */
#include "platform/processors.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

class SystemProcessors final : public ProcessorInfo {
 public:
  unsigned count() override {
    if (const char* env = std::getenv("SKYLOOM_SIM_PROCESSORS")) {
      std::string_view s(env);
      unsigned n = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // The whole value must be a positive number: "8" is taken, while "8x", "0" or an overflowing
      // value falls through to sysconf.
      if (ec == std::errc() && end == s.data() + s.size() && n > 0) return n;
    }
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
  }
};

}  // namespace

FacilitySlot<ProcessorInfo>& processor_info() {
  static auto* const slot = new FacilitySlot<ProcessorInfo>(*new SystemProcessors());
  return *slot;
}

}  // namespace platform
