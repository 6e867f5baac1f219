// Elevated launch and file versions through the DLL's exports under wine, with the real shell
// and version API (wine starts the program without elevating it).

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr int32_t kGetDriverVersion = 54, kRunAsAdmin = 78;

// The folder of the test program, where the build puts version_probe.dll, as UTF-8.
std::string program_folder() {
  wchar_t buffer[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path(buffer, n);
  path.resize(path.find_last_of(L"\\/"));
  int size = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(size, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

Bytes run_as_admin(std::string_view file, std::optional<std::string_view> parameters,
                   std::string_view directory) {
  return call_and_wait(
      kRunAsAdmin, cat({wire_text(file), parameters ? cat({kSome, wire_text(*parameters)}) : kNone,
                        wire_text(directory)}));
}

TEST(WinElevatedLaunch, StartsAProgramAndRefusesAMissingOne) {
  install_fake_dart();
  EXPECT_EQ(run_as_admin("cmd.exe", "/c exit 0", "C:\\windows\\system32"), kOk);
  // What a text cut at a NUL would start (the refusal is checked on both systems).
  EXPECT_EQ(run_as_admin("cmd.exe", "/c exit 0", "C:\\"), kOk);
  EXPECT_EQ(run_as_admin("C:\\no\\such\\program.exe", std::nullopt, "C:\\"),
            cat({{0x01}, wire_text("Failed to launch process with admin privileges")}));
}

TEST(WinFileVersion, ReadsTheFileVersionOfAResource) {
  install_fake_dart();
  std::string folder = program_folder();
  // File version 1.2.3.4; its product version, 5.6.7.8, is not the answer.
  EXPECT_EQ(call_and_wait(kGetDriverVersion, wire_text(folder + "\\version_probe.dll")),
            ok(cat({kSome, wire_text("1.2.3.4")})));

  std::string text_file = folder + "\\version_probe.txt";
  std::ofstream(text_file, std::ios::binary) << "no version resource here\n";
  EXPECT_EQ(call_and_wait(kGetDriverVersion, wire_text(text_file)), ok(kNone));
  ::DeleteFileA(text_file.c_str());
  EXPECT_EQ(call_and_wait(kGetDriverVersion, wire_text(folder + "\\missing.dll")), ok(kNone));
}

}  // namespace
}  // namespace fake_ui
