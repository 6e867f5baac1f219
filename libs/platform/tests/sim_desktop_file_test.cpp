/*
 * Checks the JSON form of the simulated desktop and the read, change and write cycle of its file.
 * The first test parses text and compares what a second round trip produces. The others hand
 * update_sim_desktop_file a callback whose result decides whether the desktop is written back,
 * then look at the file itself.
 */
#include "platform/sim_desktop_file.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace platform {
namespace {

using testing_support::ScratchDir;

TEST(SimDesktopJson, LeftOutMembersTakeTheirDefaults) {
  auto desktop = sim_desktop_from_json(
      R"({"displays": [{"device": "\\\\.\\DISPLAY7", "handle": 4294967298, "primary": true,
                        "horz_res": 1280, "modes": [{"width": 800, "height": 600}]}],
          "dpi_awareness": null})");
  ASSERT_TRUE(desktop) << desktop.error();
  ASSERT_EQ(desktop->displays.size(), 1u);
  const SimDisplay& d = desktop->displays[0];
  EXPECT_EQ(d.device, "\\\\.\\DISPLAY7");
  // 4294967298 is 2^32 + 2, so a handle cut to 32 bits would come out as 2.
  EXPECT_EQ(d.handle, 0x1'0000'0002u);
  EXPECT_TRUE(d.primary && d.attached);
  EXPECT_EQ(d.width, 1920u);
  EXPECT_EQ(d.horz_res, 1280);
  EXPECT_FALSE(d.desktop_horz_res);
  EXPECT_EQ(d.modes[0].frequency, 0u);
  EXPECT_EQ(d.monitor_string, "Generic Monitor");
  EXPECT_FALSE(desktop->dpi_awareness);
  // A member that is left out takes its default of 2, while the explicit null above means no
  // value.
  EXPECT_EQ(sim_desktop_from_json("{}")->dpi_awareness, 2);

  // What is written reads back the same.
  auto again = sim_desktop_from_json(sim_desktop_to_json(*desktop));
  ASSERT_TRUE(again);
  EXPECT_EQ(sim_desktop_to_json(*again), sim_desktop_to_json(*desktop));

  auto bad = sim_desktop_from_json(R"({"displays": [{"width": -1}]})");
  ASSERT_FALSE(bad);
  // The column is that of the last character of -1, the 26th in the text.
  EXPECT_EQ(bad.error(), "invalid value: integer `-1`, expected u32 at line 1 column 26");
}

TEST(SimDesktopFile, ReadsChangesAndReplacesTheFile) {
  ScratchDir dir;
  const std::string path = dir / "desktop.json";
  FileSystem& fs = file_system().get();

  // Starts at a value no desktop here has, so a 0 afterwards proves that the callback ran.
  size_t seen = 99;
  update_sim_desktop_file(path, [&](SimDesktop& d) {  // no file yet: no displays
    seen = d.displays.size();
    return false;
  });
  EXPECT_EQ(seen, 0u);
  EXPECT_FALSE(fs.metadata(path));  // an unchanged desktop is not written

  update_sim_desktop_file(path, [](SimDesktop& d) {
    d.add_display(SimDisplay{});
    return true;
  });
  auto text = fs.read_file(path);
  ASSERT_TRUE(text) << text.error().text();
  auto stored = sim_desktop_from_json(*text);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->displays.size(), 1u);
  // The test names no device: the first display added to an empty desktop ends up as DISPLAY1.
  EXPECT_EQ(stored->displays[0].device, "\\\\.\\DISPLAY1");

  update_sim_desktop_file(path, [&](SimDesktop& d) {
    seen = d.displays.size();
    return false;
  });
  EXPECT_EQ(seen, 1u);
}

TEST(SimDesktopFile, PanicsWhenTheFileCannotBeRead) {
  ScratchDir dir;
  const std::string path = dir / "desktop.json";
  // The path exists but cannot be read as a file, which must not be taken for the missing file
  // that counts as an empty desktop.
  ASSERT_TRUE(file_system().get().create_directories(path));  // a folder where the file should be
  try {
    update_sim_desktop_file(path, [](SimDesktop&) { return true; });
    FAIL() << "no panic";
  } catch (const Panic& p) {
    // Only the start is compared, because the system's reason that follows differs between
    // platforms.
    EXPECT_NE(p.message().find("simulated desktop " + path + ": cannot read: "), std::string::npos)
        << p.message();
  }
}

}  // namespace
}  // namespace platform
