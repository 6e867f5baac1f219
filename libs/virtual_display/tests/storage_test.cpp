/*
 * Checks how the monitor-to-display map is turned into YAML and debug text, where its file is
 * looked for, and how loading and saving behave when the file system fails. The file tests point
 * the roaming folder into a scratch folder, save or load through the real functions, then compare
 * the printed lines, the file's text and the map in memory. Faults are injected by objects that
 * wrap the process-wide file system while they live, so their scope decides which calls fail. The
 * file_unread flag links a failed load to the next save: it tells that save to merge with the file
 * instead of replacing it.
 */
#include "virtual_display/storage.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/known_folders.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "test_support.hpp"
#include "yaml_cases.hpp"

namespace vdisplay {
namespace {

using namespace testing_support;
using platform::testing_support::FaultAt;
using platform::testing_support::FaultyFileSystem;
using Lines = std::vector<std::string>;

TEST(StorageYaml, WritesBlockStyleAndTheEmptyMapInFlowStyle) {
  EXPECT_EQ(storage_yaml({}), "displays: {}\n");
  EXPECT_EQ(storage_yaml(kTwo), "displays:\n  2: 65537\n  3: 131073\n");
  EXPECT_EQ(storage_yaml({{{4294967295u, 0}}}), "displays:\n  4294967295: 0\n");
}

TEST(StorageYaml, ReadsTheFilesForms) {
  for (const YamlCase& c : kYamlCases) EXPECT_EQ(parse_storage_yaml(c.text), c.expected) << c.text;
}

TEST(StorageDebugText, WritesTheMapAndThePath) {
  EXPECT_EQ(debug_text({}), "VirtualDisplayStorage { displays: {} }");
  EXPECT_EQ(debug_text(kTwo), "VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }");
  EXPECT_EQ(debug_path(std::nullopt), "None");
  EXPECT_EQ(debug_path(R"(C:\Users\me\AppData\Roaming\skyloom\config\storage.yml)"),
            R"(Some("C:\\Users\\me\\AppData\\Roaming\\skyloom\\config\\storage.yml"))");
  EXPECT_EQ(debug_path("/a \"b\"\n\x01"), R"(Some("/a \"b\"\n\u{1}"))");
}

// A roaming folder in a scratch folder that keeps how it was asked for.
class RecordingKnownFolders final : public platform::KnownFolders {
 public:
  // Installs itself as the process-wide folder source, and the destructor takes it out again, so
  // the object has to outlive the calls it is meant to answer.
  explicit RecordingKnownFolders(std::string roaming) : roaming_(std::move(roaming)) {
    platform::known_folders().install(this);
  }
  ~RecordingKnownFolders() override { platform::known_folders().install(nullptr); }

  std::optional<platform::FolderPath> path(platform::KnownFolder folder,
                                           platform::FolderCheck check) override {
    // Recorded before the folder is looked at, so a request for some other folder would show up in
    // the list too.
    asked.emplace_back(folder, check);
    if (folder != platform::KnownFolder::RoamingAppData) return std::nullopt;
    return platform::FolderPath{roaming_, true};
  }

  std::vector<std::pair<platform::KnownFolder, platform::FolderCheck>> asked;

 private:
  std::string roaming_;
};

TEST(StorageFile, AsksForTheRoamingFolderWithoutVerifyingIt) {
  ScratchDir dir;
  // A set APPDATA would answer first and the recording object would never be asked.
  clear_appdata();
  RecordingKnownFolders folders(dir / "Roaming");  // not made: the path is named all the same
  auto path = storage_file_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path,
            platform::join_path(
                platform::join_path(platform::join_path(dir / "Roaming", "skyloom"), "config"),
                "storage.yml"));
  ASSERT_EQ(folders.asked.size(), 1u);
  EXPECT_EQ(folders.asked[0].first, platform::KnownFolder::RoamingAppData);
  EXPECT_EQ(folders.asked[0].second, platform::FolderCheck::DontVerify);
}

TEST(StorageFile, IsCreatedWithTheEmptyMapOnFirstStart) {
  ScratchDir dir;
  std::string path = use_roaming_folder(dir);
  EXPECT_EQ(storage_file_path(), path);
  CapturingConsole console;
  // Loading a missing file is not a pure read: it returns the empty map and also writes that map
  // to the path, without printing anything.
  EXPECT_EQ(load_display_storage(path), VirtualDisplayStorage{});
  EXPECT_EQ(read_text(path), "displays: {}\n");
  EXPECT_TRUE(console.lines().empty());
}

TEST(StorageFile, LoadsWhatWasSavedAndLeavesABadFileAlone) {
  ScratchDir dir;
  std::string path = use_roaming_folder(dir);
  CapturingConsole console;
  LiveDisplayStorage live{kTwo};
  save_display_storage(path, live);
  EXPECT_EQ(console.take(),
            Lines{"Updating storage VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }"});
  EXPECT_EQ(read_text(path), "displays:\n  2: 65537\n  3: 131073\n");
  EXPECT_EQ(load_display_storage(path), kTwo);

  // The first text is broken YAML, the second is well-formed but has no displays entry; both load
  // as the empty map.
  for (std::string bad : {"displays: [", "version: 1\n"}) {
    ASSERT_TRUE(platform::replace_file(path, bad));
    LiveDisplayStorage loaded = load_display_storage(path);
    EXPECT_EQ(loaded, VirtualDisplayStorage{}) << bad;
    EXPECT_FALSE(loaded.file_unread) << bad;  // unusable: the next save replaces it
    EXPECT_EQ(read_text(path), bad);
  }
  EXPECT_TRUE(console.take().empty());  // loading prints nothing
  // No file is left beside it.
  auto names =
      platform::file_system().get().list_directory(std::string(platform::path_parent(path)));
  ASSERT_TRUE(names);
  // A temporary file left over from a save or a replace would appear in this listing.
  EXPECT_EQ(*names, Lines{"storage.yml"});
}

TEST(StorageFile, SaveFailuresArePrintedAndTheMapIsLeftAsItWas) {
  // What is on disk before the save. The two last states put the wrong kind of entry in the way: a
  // plain file named skyloom, or a folder named storage.yml.
  enum class Before { OldFile, NoFile, FileWhereTheFolderIs, FolderWhereTheFileIs };
  struct Fault {
    FaultAt at;
    int code;
  };
  const std::string old_text = "displays:\n  7: 8\n";
  const std::string new_text = storage_yaml(kTwo);
  // A case without a failure text expects the save to succeed. When no new file can be created,
  // the save falls back to writing the old one in place, which is why a full disk then leaves half
  // of the new text: 16 of its 33 characters, ending in "  2: 6". Without that fallback a full
  // disk leaves the old text whole.
  const struct {
    std::string_view what;
    Before before;
    std::vector<Fault> faults;
    std::optional<std::string_view> failure;
    std::string content_after;
  } cases[] = {
      {"the folder cannot be made",
       Before::FileWhereTheFolderIs,
       {},
       "Failed to create directory",
       "<unreadable>"},
      {"the file is a folder",
       Before::FolderWhereTheFileIs,
       {},
       "Failed to open configuration file",
       "<unreadable>"},
      {"the folder takes no new file",
       Before::NoFile,
       {{FaultAt::Create, EACCES}},
       "Failed to open configuration file",
       "<unreadable>"},
      {"a read-only file in it",
       Before::OldFile,
       {{FaultAt::Create, EACCES}, {FaultAt::InPlace, EACCES}},
       "Failed to open configuration file",
       old_text},
      {"a writable file in it",
       Before::OldFile,
       {{FaultAt::Create, EACCES}},
       std::nullopt,
       new_text},
      {"the disk fills",
       Before::OldFile,
       {{FaultAt::MidWrite, ENOSPC}},
       "Failed to write configuration file",
       old_text},
      {"the disk fills while written in place",
       Before::OldFile,
       {{FaultAt::MidWrite, ENOSPC}, {FaultAt::Create, EACCES}},
       "Failed to write configuration file",
       new_text.substr(0, new_text.size() / 2)},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string path = use_roaming_folder(dir);
    platform::FileSystem& fs = platform::file_system().get();
    std::string folder(platform::path_parent(path));
    switch (c.before) {
      case Before::OldFile:
        ASSERT_TRUE(fs.create_directories(folder));
        ASSERT_TRUE(platform::replace_file(path, old_text));
        break;
      case Before::NoFile: ASSERT_TRUE(fs.create_directories(folder)); break;
      case Before::FileWhereTheFolderIs:
        // Only the parent is made as a folder, so creating skyloom/config below a plain file has
        // to fail.
        ASSERT_TRUE(fs.create_directories(dir / "Roaming"));
        ASSERT_TRUE(platform::replace_file(dir / "Roaming/skyloom", "x"));
        break;
      // Makes folders along the whole path, the last of them being storage.yml itself.
      case Before::FolderWhereTheFileIs: ASSERT_TRUE(fs.create_directories(path)); break;
    }
    CapturingConsole console;
    // Made after the starting state is on disk, so that the setup is not hit by the faults.
    std::vector<std::unique_ptr<FaultyFileSystem>> faults;  // each wraps the one before
    for (const Fault& f : c.faults)
      faults.push_back(std::make_unique<FaultyFileSystem>(f.at, f.code, -1, "storage.yml"));
    LiveDisplayStorage live{kTwo};
    save_display_storage(path, live);
    // The faults go before the content is read back, so read_text sees what is really on disk.
    faults.clear();
    // The save takes the live map by reference and may change it when merging, so a failed save
    // has to be shown to leave it alone.
    EXPECT_EQ(live, kTwo) << c.what;
    // The update line is printed before the file is touched, so it appears for failed saves as
    // well.
    Lines expected{"Updating storage VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }"};
    if (c.failure) expected.push_back("Failed to save storage: " + std::string(*c.failure));
    EXPECT_EQ(console.take(), expected) << c.what;
    EXPECT_EQ(read_text(path), c.content_after) << c.what;
  }

  CapturingConsole console;
  LiveDisplayStorage live{kTwo};
  // Without a path the save stops before the update line; this message is all it prints.
  save_display_storage(std::nullopt, live);
  EXPECT_EQ(console.take(), Lines{"No storage path found"});
}

TEST(StorageFile, AFileThatCannotBeReadForAMomentIsTriedOnceMore) {
  ScratchDir dir;
  std::string path = use_roaming_folder(dir);
  CapturingConsole console;
  LiveDisplayStorage saved{kTwo};
  save_display_storage(path, saved);
  // With a count of 1 the first read fails and the second goes through. One injected fault
  // together with the right map shows that the load tried again.
  FaultyFileSystem scanner(FaultAt::Read, EIO, 1, "storage.yml");
  LiveDisplayStorage live = load_display_storage(path);
  EXPECT_EQ(scanner.injected(), 1);
  EXPECT_EQ(live, kTwo);
  EXPECT_FALSE(live.file_unread);
}

TEST(StorageFile, WhileTheFileIsUnreadASaveKeepsItsEntries) {
  // A failed look at the file's metadata has to count as unread too. Taken for a missing file, it
  // would lead the load to write the empty map over the stored entries.
  for (FaultAt at : {FaultAt::Read, FaultAt::Metadata}) {
    ScratchDir dir;
    std::string path = use_roaming_folder(dir);
    CapturingConsole console;
    LiveDisplayStorage saved{kTwo};
    save_display_storage(path, saved);
    console.take();
    const std::string text = read_text(path);
    LiveDisplayStorage live;
    {
      FaultyFileSystem broken(at, EIO, -1, "storage.yml");
      live = load_display_storage(path);
      EXPECT_GE(broken.injected(), 2);  // the first look and one more
      EXPECT_EQ(live, VirtualDisplayStorage{});
      // Tells this empty map apart from the one a malformed file gives, where the flag stays false
      // and the next save may replace the file.
      EXPECT_TRUE(live.file_unread);

      live.displays.insert_or_assign(4, 196609);  // an add while the file cannot be read
      save_display_storage(path, live);
      // The save has to read the file before it may write, and that read still fails, so it gives
      // up instead of storing entry 4 alone.
      EXPECT_EQ(console.take(),
                (Lines{"Updating storage VirtualDisplayStorage { displays: {4: 196609} }",
                       "Failed to save storage: Failed to open configuration file"}));
    }
    EXPECT_EQ(read_text(path), text);  // neither the start nor the save replaced it

    live.displays.insert_or_assign(3, 5);  // the live entry of a monitor wins over the file's
    save_display_storage(path, live);
    // The file holds 2: 65537 and 3: 131073, the live map 3: 5 and 4: 196609. Entry 2 comes from
    // the file, 4 from the live map, and for 3 the live value 5 is kept.
    const VirtualDisplayStorage merged{{{2, 65537}, {3, 5}, {4, 196609}}};
    EXPECT_EQ(live, merged);
    // Cleared once the merge is saved. Were it still set, the save of the empty map below would
    // bring the file's entries back.
    EXPECT_FALSE(live.file_unread);
    EXPECT_EQ(load_display_storage(path), merged);
    EXPECT_EQ(console.take(), Lines{"Updating storage VirtualDisplayStorage { displays: {2: "
                                    "65537, 3: 5, 4: 196609} }"});

    live.displays.clear();  // read now: a save of the empty map empties the file
    save_display_storage(path, live);
    EXPECT_EQ(read_text(path), "displays: {}\n");
  }
}

}  // namespace
}  // namespace vdisplay
