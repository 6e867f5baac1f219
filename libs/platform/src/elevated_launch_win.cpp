#include "platform/elevated_launch.hpp"

#include "win/win32.hpp"
// After <windows.h>, which they need.
#include <objbase.h>
#include <shellapi.h>

namespace platform {
namespace {

// Both types are 16-bit units on Windows; the pointer lives only as long as text.
const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// COM on the calling thread for one launch, apartment-threaded as ShellExecuteW's documentation
// asks: the verb may reach shell extensions that need it. Only what this initialisation did is
// undone: S_OK and S_FALSE are balanced by CoUninitialize; after RPC_E_CHANGED_MODE the thread
// stays in the apartment it had, which the launch then uses.
class LaunchApartment {
 public:
  LaunchApartment()
      : initialised_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {
  }
  LaunchApartment(const LaunchApartment&) = delete;
  LaunchApartment& operator=(const LaunchApartment&) = delete;
  ~LaunchApartment() {
    if (SUCCEEDED(initialised_)) ::CoUninitialize();
  }

 private:
  HRESULT initialised_;
};

class WinShell final : public Shell {
 public:
  intptr_t shell_execute(const std::u16string& verb, const std::u16string& file,
                         const std::u16string& parameters, const std::u16string& directory,
                         int show) override {
    LaunchApartment apartment;
    HINSTANCE result =
        ::ShellExecuteW(nullptr, wide(verb), wide(file), wide(parameters), wide(directory), show);
    return reinterpret_cast<intptr_t>(result);
  }
};

}  // namespace

FacilitySlot<Shell>& shell() {
  static auto* const slot = new FacilitySlot<Shell>(*new WinShell());
  return *slot;
}

}  // namespace platform
