// Elevated launch and file versions through the exports, on both systems: a text holding a NUL
// is refused, since cut at the NUL it would name another program or file.

#include <gtest/gtest.h>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr int32_t kGetDriverVersion = 54, kRunAsAdmin = 78;

Bytes run_as_admin(std::string_view file, std::optional<std::string_view> parameters,
                   std::string_view directory) {
  return call_and_wait(
      kRunAsAdmin, cat({wire_text(file), parameters ? cat({kSome, wire_text(*parameters)}) : kNone,
                        wire_text(directory)}));
}

const Bytes kLaunchFailed =
    cat({{0x01}, wire_text("Failed to launch process with admin privileges")});

TEST(ElevatedLaunch, RefusesATextWithANul) {
  using namespace std::string_literals;
  install_fake_dart();
  // On Windows the cut file, "cmd.exe", would start.
  EXPECT_EQ(run_as_admin("cmd.exe\0.txt"s, "/c exit 0", "C:\\"), kLaunchFailed);
  EXPECT_EQ(run_as_admin("cmd.exe", "/c exit 0\0 & del x"s, "C:\\"), kLaunchFailed);
  EXPECT_EQ(call_and_wait(kGetDriverVersion, wire_text("C:\\x.sys\0"s)), ok(kNone));
}

}  // namespace
}  // namespace fake_ui
