#include "platform/sim_desktop_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/displays.hpp"
#include "platform/error.hpp"

namespace platform {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder with the desktop file that SKYLOOM_SIM_DISPLAYS names for this test's process:
// the displays facility reads it at every call.
class SimDesktopFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sim_desktop_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/desktop.json";
    ::setenv("SKYLOOM_SIM_DISPLAYS", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SKYLOOM_SIM_DISPLAYS");
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_;
  std::string path_;
};

TEST_F(SimDesktopFileTest, EveryCallReadsTheFileAgain) {
  Displays& displays = platform::displays().get();
  EXPECT_EQ(displays.enum_display_monitors()->size(), 0u);  // no file yet: no displays

  write(R"({"displays": [{"primary": true, "handle": 1, "device": "\\\\.\\DISPLAY1"}]})");
  ASSERT_EQ(displays.enum_display_monitors()->size(), 1u);

  // Another process, such as the fake display driver, adds a display between two calls.
  update_sim_desktop_file(path_, [](SimDesktop& d) {
    SimDisplay added;
    added.x = 1920;
    d.add_display(added);
    return true;
  });
  auto monitors = displays.enum_display_monitors();
  ASSERT_EQ(monitors->size(), 2u);
  auto info = displays.get_monitor_info(monitors->back());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->device, "\\\\.\\DISPLAY2");

  // Its mode is set through the A functions; the change and its journal land in the file.
  auto mode = displays.enum_display_settings_a(info->device, kEnumCurrentSettings);
  ASSERT_TRUE(mode);
  mode->width = 2560;
  mode->height = 1440;
  mode->fields |= kDmPelsWidth | kDmPelsHeight;
  EXPECT_EQ(
      displays.change_display_settings_ex_a(info->device, &*mode, kCdsUpdateRegistry | kCdsGlobal),
      kDispChangeSuccessful);
  auto stored = sim_desktop_from_json(read_file(path_));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->displays[1].width, 2560u);
  ASSERT_EQ(stored->journal.size(), 1u);
  EXPECT_TRUE(stored->journal[0].ansi);
  EXPECT_EQ(stored->journal[0].device, "\\\\.\\DISPLAY2");
}

TEST_F(SimDesktopFileTest, AMalformedFilePanicsWithItsPosition) {
  write("{\"displays\": [}");
  try {
    platform::displays().get().enum_display_monitors();
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_NE(p.message().find(path_), std::string::npos) << p.message();
    EXPECT_NE(p.message().find("at line 1 column"), std::string::npos) << p.message();
  }
}

// The fake display driver changes the desktop from its own process while this one does: the lock
// keeps every change of both.
TEST_F(SimDesktopFileTest, KeepsTheChangesOfTwoProcesses) {
  constexpr int kEach = 25;
  auto add_displays = [&] {
    for (int i = 0; i < kEach; ++i)
      update_sim_desktop_file(path_, [](SimDesktop& d) {
        d.add_display(SimDisplay{});
        return true;
      });
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      add_displays();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  add_displays();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(platform::displays().get().enum_display_monitors()->size(), 2u * kEach);
}

}  // namespace
}  // namespace platform
