// The real Win32 and WinRT side under wine on a virtual X server: the listing of another
// process's windows, the owner window, COM's codes, and a system without the capture API.

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "framegrab/capture_system.hpp"
#include "framegrab/picker.hpp"
#include "framegrab/support.hpp"
#include "framegrab/targets.hpp"

namespace framegrab {
namespace {

// Starts the helper next to this program with pipes on its standard input and output, and reads
// its windows' handles. Closing its input ends it.
class WindowHelper {
 public:
  WindowHelper() {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out_read, out_write, in_read, in_write;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !::CreatePipe(&in_read, &in_write, &inherit, 0))
      return;
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    wchar_t path[MAX_PATH];
    DWORD len = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe(path, len);
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"framegrab_window_helper.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + exe + L"\"";
    BOOL started = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process_);
    ::CloseHandle(out_write);
    ::CloseHandle(in_read);
    input_ = in_write;
    if (!started) {
      ::CloseHandle(out_read);
      return;
    }
    // Read until "ready" (lines end in CR LF), the helper's end, or 30 s: a helper that never
    // gets its windows (an X server that is not there) fails the test instead of hanging it.
    std::string text;
    char buf[256];
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (text.find("ready") == std::string::npos && ::GetTickCount64() < deadline) {
      DWORD available = 0;
      if (!::PeekNamedPipe(out_read, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        ::Sleep(10);
        continue;
      }
      DWORD n = 0;
      if (!::ReadFile(out_read, buf, sizeof(buf), &n, nullptr) || n == 0) break;
      text.append(buf, n);
    }
    ::CloseHandle(out_read);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      size_t space = line.find(' ');
      if (space != std::string::npos)
        windows[line.substr(0, space)] = std::stoull(line.substr(space + 1), nullptr, 16);
    }
  }
  ~WindowHelper() {
    if (input_) ::CloseHandle(input_);
    if (process_.hProcess) {
      if (::WaitForSingleObject(process_.hProcess, 5000) != WAIT_OBJECT_0)
        ::TerminateProcess(process_.hProcess, 0);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
  }

  std::map<std::string, NativeHandle> windows;

 private:
  PROCESS_INFORMATION process_{};
  HANDLE input_ = nullptr;
};

const CaptureTarget* find(const std::vector<CaptureTarget>& targets, NativeHandle handle) {
  for (const CaptureTarget& t : targets)
    if (t.raw_handle == handle) return &t;
  return nullptr;
}

TEST(Win32Targets, ListTheDisplayThenAnotherProcesssTopLevelWindows) {
  WindowHelper helper;
  ASSERT_EQ(helper.windows.size(), 6u);
  // A window of this process, which is never a target.
  HWND own = ::CreateWindowExW(0, L"STATIC", L"own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);

  auto targets = get_all_targets();
  ::DestroyWindow(own);
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_FALSE(targets->empty());
  const CaptureTarget& display = targets->front();
  EXPECT_EQ(display.kind, TargetKind::Display);
  EXPECT_EQ(display.title, "\\\\.\\DISPLAY1");
  EXPECT_EQ(display.size, std::pair(1920, 1080));  // the virtual X server's screen
  bool windows_begun = false;
  for (const CaptureTarget& t : *targets) {
    if (t.kind == TargetKind::Window) windows_begun = true;
    EXPECT_FALSE(windows_begun && t.kind == TargetKind::Display) << t.title;
    EXPECT_EQ(t.id, static_cast<uint32_t>(t.raw_handle));
    EXPECT_EQ(t.origin, std::nullopt);
  }

  const CaptureTarget* plain = find(*targets, helper.windows["plain"]);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->kind, TargetKind::Window);
  EXPECT_EQ(plain->title, "Helper plain");
  EXPECT_EQ(plain->size, std::pair(300, 200));
  const CaptureTarget* untitled = find(*targets, helper.windows["untitled"]);
  ASSERT_NE(untitled, nullptr);
  EXPECT_EQ(untitled->title, "");
  const CaptureTarget* bad = find(*targets, helper.windows["bad"]);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->title, "Bad \xEF\xBF\xBD!");
  for (const char* dropped : {"hidden", "tool", "child"})
    EXPECT_EQ(find(*targets, helper.windows[dropped]), nullptr) << dropped;
  EXPECT_EQ(find(*targets, reinterpret_cast<uintptr_t>(own)), nullptr);
}

TEST(Win32CaptureSystem, MakesTheOwnerWindowOutOfSight) {
  CaptureSystem& system = capture_system().get();
  auto first = system.register_owner_class();
  EXPECT_TRUE(first || first.error() == kErrorClassAlreadyExists) << first.error();
  EXPECT_EQ(system.register_owner_class(), tl::unexpected(kErrorClassAlreadyExists));

  auto window = system.create_owner_window();
  ASSERT_TRUE(window) << window.error();
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(*window));
  EXPECT_TRUE(::IsWindow(hwnd));
  EXPECT_EQ(::GetWindowLongPtrW(hwnd, GWL_STYLE) & (WS_POPUP | WS_VISIBLE), WS_POPUP | WS_VISIBLE);
  EXPECT_TRUE(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  RECT rect;
  ASSERT_TRUE(::GetWindowRect(hwnd, &rect));
  EXPECT_EQ(rect.left, -69000);
  EXPECT_EQ(rect.top, -69000);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  // This process's own window is never a capture target.
  auto targets = get_all_targets();
  ASSERT_TRUE(targets) << targets.error();
  EXPECT_EQ(find(*targets, *window), nullptr);

  system.destroy_window(*window);
  EXPECT_FALSE(::IsWindow(hwnd));
  system.destroy_window(*window);  // a second time fails, quietly
}

TEST(Win32CaptureSystem, AnswersComsCodes) {
  std::thread([] {
    CaptureSystem& system = capture_system().get();
    EXPECT_EQ(system.initialize_sta(), kSOk);
    EXPECT_EQ(system.initialize_sta(), kSFalse);
    system.uninitialize();
    system.uninitialize();
  }).join();
  std::thread([] {
    ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(capture_system().get().initialize_sta(), kRpcEChangedMode);
    ::CoUninitialize();
  }).join();
}

// wine has the contract information but not version 8 of the universal contract: capture is
// unsupported, on a thread without an apartment like a pool thread.
TEST(Win32CaptureSystem, SaysCaptureIsUnsupportedWithoutTheContract) {
  std::thread([] {
    auto supported = is_supported();
    ASSERT_TRUE(supported) << supported.error();
    EXPECT_FALSE(*supported);
  }).join();
}

// wine has no capture picker: its activation fails with class-not-registered, and the pick ends
// with that error, the code in hex whatever the system's description.
TEST(Win32CaptureSystem, EndsThePickWhenThePickerCannotBeMade) {
  auto picked = run_target_picker();
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().rfind("Windows API error: ", 0), 0u) << picked.error();
  EXPECT_NE(picked.error().find("0x80040154"), std::string::npos) << picked.error();
  // The owner window went with the pick.
  EXPECT_EQ(::FindWindowW(L"SkyloomCapturePickerOwner", nullptr), nullptr);
}

// wine's headless desktop (no X server; this case runs in the ordinary suite): no window to
// enumerate, so EnumChildWindows answers FALSE without an error. That is an empty desktop, not a
// failed listing.
TEST(Win32HeadlessDesktop, ListsTheDisplayAndNoWindows) {
  ::SetLastError(0);
  EXPECT_FALSE(::EnumChildWindows(
      ::GetDesktopWindow(), [](HWND, LPARAM) -> BOOL { return TRUE; }, 0));
  EXPECT_EQ(::GetLastError(), 0u);

  auto targets = get_all_targets();
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ(targets->front().kind, TargetKind::Display);
  EXPECT_EQ(targets->front().title, "\\\\.\\DISPLAY1");
  EXPECT_EQ(targets->front().size, std::pair(1024, 768));
}

// Nor can a window be made there, and the system says nothing about why: the pick ends with
// that, not with a cancel of the user's. The second pick finds the class registered (error 1410),
// which must not pass for the window's reason.
TEST(Win32HeadlessDesktop, EndsThePickWhenTheOwnerWindowCannotBeMade) {
  for (int pick = 0; pick < 2; ++pick) {
    auto picked = run_target_picker();
    ASSERT_FALSE(picked) << pick;
    EXPECT_EQ(picked.error(), kPickerWindowNotMade) << pick;
  }
}

}  // namespace
}  // namespace framegrab
