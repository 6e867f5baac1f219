/*
 * Holds storage.yml, which maps the driver's monitor ids to display ids, to its exact text, to the
 * forms accepted on reading and to its behaviour on disk. The first tests work on strings alone.
 * The file tests point the roaming folder into a scratch folder first, then save and load through
 * the path they got, while a capturing console collects what is printed. Loading answers trouble
 * with an empty map and prints nothing, whereas saving reports its failures as lines.
 */
#include "virtual_display/storage.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vdisplay {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Entries are in key order, which is also the order in which they are written.
const VirtualDisplayStorage kTwo{{{2, 65537}, {3, 131073}}};

// An empty map needs the braces: a bare "displays:" line is refused by the reader, so without them
// a fresh file could not be read back.
TEST(StorageYaml, WritesBlockStyleAndTheEmptyMapInFlowStyle) {
  EXPECT_EQ(storage_yaml({}), "displays: {}\n");
  EXPECT_EQ(storage_yaml(kTwo), "displays:\n  2: 65537\n  3: 131073\n");
  EXPECT_EQ(storage_yaml({{{4294967295u, 0}}}), "displays:\n  4294967295: 0\n");
}

// Reading is all or nothing: one bad entry, a repeated key or a second document refuses the whole
// text. Other top-level keys are passed over, and the entries may come in any order or end without
// a newline.
TEST(StorageYaml, ReadsTheFilesForms) {
  const struct {
    const char* text;
    std::optional<VirtualDisplayStorage> expected;
  } cases[] = {
      {"displays: {}\n", VirtualDisplayStorage{}},
      {"displays: {}", VirtualDisplayStorage{}},
      {"displays:\n  2: 65537\n  3: 131073\n", kTwo},
      {"displays:\n  2: 65537\n  3: 131073", kTwo},
      {"displays:\r\n    3: 131073\r\n    2: 65537\r\n", kTwo},
      {"---\n# mapping\ndisplays:   # of monitors\n\n  2: 65537  # first\n  3: 131073\n...\n",
       kTwo},
      {"displays: {2: 65537, 3: 131073}\n", kTwo},
      {"version: 3\ndisplays:\n  2: 65537\n  3: 131073\nother:\n  a: b\n", kTwo},
      {"", std::nullopt},
      {"displays:\n", std::nullopt},
      {"other: {}\n", std::nullopt},
      {"displays: []\n", std::nullopt},
      {"displays:\n  - 2\n", std::nullopt},
      {"displays:\n  2: -1\n", std::nullopt},
      {"displays:\n  2: 4294967296\n", std::nullopt},
      {"displays:\n  2: 1.5\n", std::nullopt},
      {"displays:\n  x: 1\n", std::nullopt},
      {"displays:\n  2: 1\n   3: 2\n", std::nullopt},
      {"displays:\n  2: 1\n  2: 2\n", std::nullopt},
      {"displays: {}\ndisplays: {}\n", std::nullopt},
      {"displays: {2: 1\n", std::nullopt},
      {"displays:\n\t2: 1\n", std::nullopt},
      {"[1, 2]\n", std::nullopt},
      {"displays: {}\n---\ndisplays: {}\n", std::nullopt},
      {"\x89PNG\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_storage_yaml(c.text), c.expected) << c.text;
}

TEST(StorageDebugText, WritesTheMapAndThePath) {
  EXPECT_EQ(debug_text({}), "VirtualDisplayStorage { displays: {} }");
  EXPECT_EQ(debug_text(kTwo), "VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }");
  EXPECT_EQ(debug_path(std::nullopt), "None");
  EXPECT_EQ(debug_path(R"(C:\Users\me\AppData\Roaming\skyloom\config\storage.yml)"),
            R"(Some("C:\\Users\\me\\AppData\\Roaming\\skyloom\\config\\storage.yml"))");
  EXPECT_EQ(debug_path("/a \"b\"\n\x01"), R"(Some("/a \"b\"\n\u{1}"))");
}

TEST(StorageFile, IsCreatedWithTheEmptyMapOnFirstStart) {
  ScratchDir dir;
  std::string path = use_roaming_folder(dir);
  EXPECT_EQ(storage_file_path(), path);
  CapturingConsole console;
  // use_roaming_folder creates nothing on disk, so this call has to make the folders as well as
  // the file.
  EXPECT_EQ(load_display_storage(path), VirtualDisplayStorage{});
  EXPECT_EQ(read_text(path), "displays: {}\n");
  EXPECT_TRUE(console.lines().empty());
}

TEST(StorageFile, LoadsWhatWasSavedAndLeavesABadFileAlone) {
  ScratchDir dir;
  std::string path = use_roaming_folder(dir);
  CapturingConsole console;
  save_display_storage(path, kTwo);
  EXPECT_EQ(console.take(),
            Lines{"Updating storage VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }"});
  EXPECT_EQ(read_text(path), "displays:\n  2: 65537\n  3: 131073\n");
  EXPECT_EQ(load_display_storage(path), kTwo);

  // The first text is broken YAML, the second is valid but has no displays key; both load as the
  // empty map.
  for (std::string bad : {"displays: [", "version: 1\n"}) {
    ASSERT_TRUE(platform::replace_file(path, bad));
    EXPECT_EQ(load_display_storage(path), VirtualDisplayStorage{}) << bad;
    // The unreadable file keeps its content, so starting up does not wipe out what somebody may
    // still want to repair.
    EXPECT_EQ(read_text(path), bad);
  }
  EXPECT_TRUE(console.take().empty());  // loading prints nothing
  // No file is left beside it.
  auto names =
      platform::file_system().get().list_directory(std::string(platform::path_parent(path)));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, Lines{"storage.yml"});
}

// Goes through three failures: the folder cannot be made, the file cannot be written, and there is
// no path at all. None of them reaches the caller other than as a printed line.
TEST(StorageFile, SaveFailuresArePrintedAndTheMapIsLeftAsItWas) {
  ScratchDir dir;
  std::string path = use_roaming_folder(dir);
  CapturingConsole console;
  // A file where the application folder should be.
  ASSERT_TRUE(platform::file_system().get().create_directories(dir / "Roaming"));
  // A plain file named skyloom blocks the config folder that would have to be created below it.
  ASSERT_TRUE(platform::replace_file(dir / "Roaming/skyloom", "x"));
  VirtualDisplayStorage live = kTwo;
  save_display_storage(path, live);
  EXPECT_EQ(live, kTwo);
  // The update line is printed before the disk is touched, so it appears even when the save then
  // fails.
  EXPECT_EQ(console.take(),
            (Lines{"Updating storage VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }",
                   "Failed to save storage: Failed to create directory"}));
  EXPECT_EQ(load_display_storage(path), VirtualDisplayStorage{});
  EXPECT_TRUE(console.take().empty());

  // A folder where the file should be: the old content (none) stays, nothing half-written.
  ASSERT_TRUE(platform::file_system().get().remove_file(dir / "Roaming/skyloom"));
  // Creates storage.yml itself as a folder, so making the parent succeeds and the failure moves on
  // to the write.
  ASSERT_TRUE(platform::file_system().get().create_directories(path));
  save_display_storage(path, {});
  EXPECT_EQ(console.take(), (Lines{"Updating storage VirtualDisplayStorage { displays: {} }",
                                   "Failed to save storage: Failed to write configuration file"}));

  // Without a path the call stops before the update line, so this message stands alone.
  save_display_storage(std::nullopt, kTwo);
  EXPECT_EQ(console.take(), Lines{"No storage path found"});
}

}  // namespace
}  // namespace vdisplay
