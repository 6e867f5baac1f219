// Elevated launch and file versions on Linux: nothing is elevated and no file carries a version
// resource.

#include <gtest/gtest.h>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr int32_t kGetDriverVersion = 54, kRunAsAdmin = 78;

TEST(ElevatedLaunch, FailsOnLinux) {
  install_fake_dart();
  const Bytes failed = cat({{0x01}, wire_text("Failed to launch process with admin privileges")});
  EXPECT_EQ(call_and_wait(kRunAsAdmin, cat({wire_text("/bin/true"), kNone, wire_text("/")})),
            failed);
  EXPECT_EQ(call_and_wait(kRunAsAdmin,
                          cat({wire_text("/bin/sh"), kSome, wire_text("-c true"), wire_text("/")})),
            failed);
}

TEST(FileVersion, IsNoneOnLinux) {
  install_fake_dart();
  for (const char* path : {"/bin/sh", "/etc/hostname", "/no/such/file"})
    EXPECT_EQ(call_and_wait(kGetDriverVersion, wire_text(path)), ok(kNone)) << path;
}

}  // namespace
}  // namespace fake_ui
