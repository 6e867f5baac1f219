/*
 * Checks the JSON form of a simulated desktop and the display functions that run on a file holding
 * one. The fixture gives each test a new folder, names a file in it through an environment
 * variable and switches the display functions over to that file. From then on queries read the
 * file and mode changes are written back to it, so the tests alter the file from outside and look
 * at the next answer, or call a function and look at the file. A missing file means no displays,
 * whereas a malformed one raises a Panic.
 */
#include "common_tova/sim_desktop_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/displays.hpp"
#include "platform/error.hpp"

namespace tova {
namespace {

using platform::SimDesktop;
using platform::SimDisplay;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder with the desktop file that SKYLOOM_SIM_DISPLAYS names for this test's process.
class SimDesktopFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sim_desktop_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Only the path is set; the file does not exist until a test writes it.
    path_ = dir_ + "/desktop.json";
    ::setenv("SKYLOOM_SIM_DISPLAYS", path_.c_str(), 1);
    use_sim_desktop_file();
  }
  void TearDown() override {
    ::unsetenv("SKYLOOM_SIM_DISPLAYS");
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next display call. Earlier content is replaced.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_;
  std::string path_;
};

TEST(SimDesktopJson, LeftOutMembersTakeTheirDefaults) {
  auto desktop = sim_desktop_from_json(
      R"({"displays": [{"device": "\\\\.\\DISPLAY7", "handle": 4294967298, "primary": true,
                        "horz_res": 1280, "modes": [{"width": 800, "height": 600}]}],
          "dpi_awareness": null})");
  ASSERT_TRUE(desktop) << desktop.error();
  ASSERT_EQ(desktop->displays.size(), 1u);
  const SimDisplay& d = desktop->displays[0];
  EXPECT_EQ(d.device, "\\\\.\\DISPLAY7");
  // 4294967298 is 2^32 + 2, so the handle must survive as a 64-bit number.
  EXPECT_EQ(d.handle, 0x1'0000'0002u);
  EXPECT_TRUE(d.primary && d.attached);
  // The width stays at its default although horz_res was given: the two are independent members.
  EXPECT_EQ(d.width, 1920u);
  EXPECT_EQ(d.horz_res, 1280);
  EXPECT_FALSE(d.desktop_horz_res);
  EXPECT_EQ(d.modes[0].frequency, 0u);
  EXPECT_EQ(d.monitor_string, "Generic Monitor");
  // An explicit null empties the member, while leaving it out gives the default of 2.
  EXPECT_FALSE(desktop->dpi_awareness);
  EXPECT_EQ(sim_desktop_from_json("{}")->dpi_awareness, 2);

  // What is written reads back the same.
  auto again = sim_desktop_from_json(sim_desktop_to_json(*desktop));
  ASSERT_TRUE(again);
  EXPECT_EQ(sim_desktop_to_json(*again), sim_desktop_to_json(*desktop));

  auto bad = sim_desktop_from_json(R"({"displays": [{"width": -1}]})");
  ASSERT_FALSE(bad);
  // Column 26 is the last digit of -1, the end of the refused number.
  EXPECT_EQ(bad.error(), "invalid value: integer `-1`, expected u32 at line 1 column 26");
}

TEST_F(SimDesktopFileTest, EveryCallReadsTheFileAgain) {
  // The same reference serves the whole test, so changed answers come from reading the file again
  // and not from a new object.
  platform::Displays& displays = platform::displays().get();
  EXPECT_EQ(displays.enum_display_monitors()->size(), 0u);  // no file yet: no displays

  write(R"({"displays": [{"primary": true, "handle": 1, "device": "\\\\.\\DISPLAY1"}]})");
  ASSERT_EQ(displays.enum_display_monitors()->size(), 1u);

  // Another process, such as the fake display driver, adds a display between two calls.
  update_sim_desktop_file(path_, [](SimDesktop& d) {
    SimDisplay added;
    // Places the new display directly to the right of the first, whose width defaults to 1920.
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
  auto mode = displays.enum_display_settings_a(info->device, platform::kEnumCurrentSettings);
  ASSERT_TRUE(mode);
  mode->width = 2560;
  mode->height = 1440;
  // The field bits say which members of the mode are meant to be applied; OR-ing keeps those the
  // query already set.
  mode->fields |= platform::kDmPelsWidth | platform::kDmPelsHeight;
  EXPECT_EQ(displays.change_display_settings_ex_a(
                info->device, &*mode, platform::kCdsUpdateRegistry | platform::kCdsGlobal),
            platform::kDispChangeSuccessful);
  // Reads the file directly instead of asking the display functions, to prove that the change was
  // stored.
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
    // The call itself must throw; returning an empty list would make a broken file look like a
    // missing one.
    platform::displays().get().enum_display_monitors();
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_NE(p.message().find(path_), std::string::npos) << p.message();
    EXPECT_NE(p.message().find("at line 1 column"), std::string::npos) << p.message();
  }
}

}  // namespace
}  // namespace tova
