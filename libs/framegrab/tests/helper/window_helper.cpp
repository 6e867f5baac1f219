// Windows of another process for the capture-target listing: one of each kind the listing keeps
// or drops. Prints "<name> <hwnd in hex>" per window, then "ready", and keeps them until its
// standard input closes or the test ends it.

#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND make(const wchar_t* title, DWORD style, DWORD ex_style, HWND parent, int width, int height) {
  return ::CreateWindowExW(ex_style, L"SkyloomHelperWindow", title, style, 40, 40, width, height,
                           parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

void report(const char* name, HWND window) {
  std::printf("%s %llx\n", name,
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
}

}  // namespace

int main() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof(cls);
  cls.lpfnWndProc = window_proc;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = L"SkyloomHelperWindow";
  if (!::RegisterClassExW(&cls)) return 1;

  HWND plain = make(L"Helper plain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, 300, 200);
  HWND untitled = make(L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, 320, 240);
  const wchar_t bad_title[] = {L'B', L'a', L'd', L' ', 0xD800, L'!', 0};
  HWND bad = make(bad_title, WS_POPUP | WS_VISIBLE, 0, nullptr, 200, 100);
  HWND hidden = make(L"Helper hidden", WS_OVERLAPPEDWINDOW, 0, nullptr, 300, 200);
  HWND tool = make(L"Helper tool", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, nullptr, 300, 200);
  HWND child = make(L"Helper child", WS_CHILD | WS_VISIBLE, 0, plain, 100, 50);
  if (!plain || !untitled || !bad || !hidden || !tool || !child) return 2;

  report("plain", plain);
  report("untitled", untitled);
  report("bad", bad);
  report("hidden", hidden);
  report("tool", tool);
  report("child", child);
  std::printf("ready\n");
  std::fflush(stdout);

  // Serve the windows' messages until standard input closes.
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    DWORD available = 0;
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return 0;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}
