/*
 * Passes launch requests to ShellExecuteW and hands back its result as a plain number, which
 * launch_elevated compares with 32.
 */
#include "platform/elevated_launch.hpp"

#include "win/win32.hpp"
// After <windows.h>, which it needs.
#include <shellapi.h>

namespace platform {
namespace {

// Both types are 16-bit units on Windows; the pointer lives only as long as text.
const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

class WinShell final : public Shell {
 public:
  intptr_t shell_execute(const std::u16string& verb, const std::u16string& file,
                         const std::u16string& parameters, const std::u16string& directory,
                         int show) override {
    HINSTANCE result =
        ::ShellExecuteW(nullptr, wide(verb), wide(file), wide(parameters), wide(directory), show);
    // Not a real module handle, only a status number.
    return reinterpret_cast<intptr_t>(result);
  }
};

}  // namespace

FacilitySlot<Shell>& shell() {
  static auto* const slot = new FacilitySlot<Shell>(*new WinShell());
  return *slot;
}

}  // namespace platform
