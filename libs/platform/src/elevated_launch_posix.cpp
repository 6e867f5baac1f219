#include "platform/elevated_launch.hpp"

namespace platform {
namespace {

// Nothing here starts a program with raised rights: the shell answers as Windows does when it
// refuses access.
constexpr intptr_t kSeErrAccessDenied = 5;

class PosixShell final : public Shell {
 public:
  intptr_t shell_execute(const std::u16string&, const std::u16string&, const std::u16string&,
                         const std::u16string&, int) override {
    return kSeErrAccessDenied;
  }
};

}  // namespace

FacilitySlot<Shell>& shell() {
  static auto* const slot = new FacilitySlot<Shell>(*new PosixShell());
  return *slot;
}

}  // namespace platform
