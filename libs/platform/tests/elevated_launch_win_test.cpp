// The real shell launch under wine: COM around ShellExecuteW on the calling thread, as the
// shell's documentation asks, and only what that initialisation did undone. A spy that COM
// tells of every initialisation of the thread watches the launch.

#include "platform/elevated_launch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win/win32.hpp"
// After <windows.h>, which it needs.
#include <objbase.h>

namespace platform {
namespace {

// Notes the thread's CoInitializeEx and CoUninitialize calls while registered.
class InitializeSpy final : public IInitializeSpy {
 public:
  struct Initialise {
    DWORD flags;
    HRESULT result;
  };
  std::vector<Initialise> initialised;
  int uninitialised = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IInitializeSpy) {
      *out = static_cast<IInitializeSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT result, DWORD flags, DWORD) override {
    initialised.push_back({flags, result});
    return result;  // the caller's answer stays what COM made it
  }
  HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD) override {
    ++uninitialised;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD) override { return S_OK; }
};

// The thread's apartment, or none.
std::string apartment() {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  HRESULT hr = ::CoGetApartmentType(&type, &qualifier);
  if (hr == CO_E_NOTINITIALIZED) return "none";
  if (FAILED(hr)) return "failed";
  if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return "sta";
  if (type == APTTYPE_MTA) return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "none" : "mta";
  return "other";
}

TEST(Win32Shell, LaunchesInAnApartmentAndUndoesOnlyItsOwnInitialisation) {
  const struct {
    const char* before;  // the thread's apartment before the launch
    bool enter;          // whether the test enters one
    DWORD flags;         // and how
    HRESULT expected;    // what the launch's initialisation answers
  } cases[] = {
      {"none", false, 0, S_OK},
      {"sta", true, COINIT_APARTMENTTHREADED, S_FALSE},
      {"mta", true, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
  };
  for (const auto& c : cases) {
    std::thread([&] {
      if (c.enter) {
        ASSERT_EQ(::CoInitializeEx(nullptr, c.flags), S_OK) << c.before;
      }
      ASSERT_EQ(apartment(), c.before);
      InitializeSpy spy;
      ULARGE_INTEGER cookie;
      ASSERT_EQ(::CoRegisterInitializeSpy(&spy, &cookie), S_OK) << c.before;
      intptr_t launched =
          shell().get().shell_execute(u"runas", u"C:\\skyloom-missing.exe", u"", u"C:\\", kSwShow);
      ::CoRevokeInitializeSpy(cookie);

      EXPECT_LE(launched, 32) << c.before;  // nothing by that name
      ASSERT_FALSE(spy.initialised.empty()) << c.before;
      EXPECT_EQ(spy.initialised[0].flags, DWORD{COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE})
          << c.before;
      EXPECT_EQ(spy.initialised[0].result, c.expected) << c.before;
      // Every initialisation that took (the shell may make its own) was undone, and no more.
      int took = 0;
      for (const auto& i : spy.initialised) took += SUCCEEDED(i.result);
      EXPECT_EQ(spy.uninitialised, took) << c.before;
      EXPECT_EQ(apartment(), c.before);
      if (c.enter) ::CoUninitialize();
    }).join();
  }
}

}  // namespace
}  // namespace platform
