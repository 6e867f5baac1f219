/*
 * Exercises the stored IMU configuration and the stored display setups through create(), load()
 * and their saving calls, then checks the same result in several places: the value in memory, the
 * file's text, the printed lines, the log records and any panic message. StorageFixture points the
 * known-folder lookup at a scratch folder, so paths computed by the code under test and by the
 * tests meet there. Saved values are read back by building a second object, since the first would
 * answer from memory. Later tests place a FaultyFileSystem in a narrow scope to fail chosen file
 * operations, and inspect the file once the fault has been used up or has gone out of scope.
 */
#include "common_tova/storage_manager.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "logging/capture.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "test_support.hpp"

namespace tova {
namespace {

using platform::testing_support::FaultAt;
using platform::testing_support::FaultyFileSystem;
using testing_support::CapturingConsole;
using testing_support::FakeKnownFolders;
using testing_support::read_text;
using testing_support::ScratchDir;

// Lets the plain strings of the fixture be joined like paths; std::string has no such operator of
// its own.
std::string operator/(const std::string& a, std::string_view b) {
  return platform::join_path(a, b);
}

constexpr std::string_view kDefaultImuFile =
    "{\n"
    "  \"yaw\": {\n    \"enabled\": true,\n    \"sensitivity\": 1.0,\n    \"invert\": false,\n"
    "    \"offset\": 0.0,\n    \"source\": null\n  },\n"
    "  \"pitch\": {\n    \"enabled\": true,\n    \"sensitivity\": 1.0,\n    \"invert\": false,\n"
    "    \"offset\": 0.0,\n    \"source\": null\n  },\n"
    "  \"roll\": {\n    \"enabled\": true,\n    \"sensitivity\": 1.0,\n    \"invert\": false,\n"
    "    \"offset\": 0.0,\n    \"source\": null\n  }\n"
    "}";

// Known folders in a scratch folder, printed lines and log records captured.
struct StorageFixture {
  // Member order matters: folders takes its two paths from dir, so dir must be built first.
  // Destruction runs in reverse, so the fake lookup is uninstalled before dir goes.
  ScratchDir dir;
  FakeKnownFolders folders{dir};
  CapturingConsole console;
  logging::CapturingLogger log;

  // The logger is installed as a raw pointer to a member. The destructor's body runs before
  // members are destroyed, so the pointer is cleared while log still exists.
  StorageFixture() { logging::set_logger(&log); }
  ~StorageFixture() { logging::set_logger(nullptr); }

  std::string storage() const { return folders.roaming() / "skyloom" / "storage"; }
  std::string imu_file() const { return storage() / "glasses_imu_config.json"; }
  std::string setups_file() const { return storage() / "ar_space_display_setups.json"; }
  // Puts a folder where the file is, so that writing and deleting it fail.
  void block(const std::string& file) {
    // The file must exist and has to go first, because a folder cannot be created under a name
    // that a file holds. A failing ASSERT here returns from block() only, not from the calling
    // test.
    ASSERT_TRUE(platform::file_system().get().remove_file(file));
    ASSERT_TRUE(platform::file_system().get().create_directories(file));
  }
};

// Turns a panic into its message so that tests can compare text. Only platform::Panic is caught;
// another exception passes through and fails the test. A call that returns normally yields "no
// panic", which matches none of the expected messages.
std::string panic_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::Panic& panic) {
    return panic.message();
  }
  return "no panic";
}

TEST(StorageManager, FirstStartWritesTheDefaultFilesAndPrintsNothing) {
  StorageFixture f;
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  EXPECT_EQ(imu.get_config_value(), imu_config_default());
  EXPECT_EQ(read_text(f.imu_file()), kDefaultImuFile);
  // The opening line takes 2 characters, the yaw, pitch and roll blocks 120, 122 and 120, and the
  // closing brace 1: 365, with no line end after the brace.
  EXPECT_EQ(kDefaultImuFile.size(), 365u);

  ArSpaceDisplaySetupManager setups = ArSpaceDisplaySetupManager::load();
  EXPECT_TRUE(setups.get_all_setups().empty());
  EXPECT_EQ(read_text(f.setups_file()), "{\n  \"setups\": {}\n}");
  EXPECT_TRUE(f.console.lines().empty());
  EXPECT_EQ(f.log.lines(),
            (std::vector<std::string>{
                "INFO: saved default glasses_imu_config to " + f.imu_file(),
                "INFO: saved default ar_space_display_setups to " + f.setups_file()}));
}

TEST(StorageManager, NamesTheStorageFolderAndFiles) {
  StorageFixture f;
  // base_storage_directory() and the two stored_file_path() calls make one folder lookup each.
  // f.storage() reads the fake's path directly and adds none, hence the three recorded checks
  // below.
  EXPECT_EQ(base_storage_directory(), f.storage());
  EXPECT_EQ(stored_file_path("glasses_imu_config"), f.imu_file());
  std::string empty = stored_file_path("");
  EXPECT_EQ(empty, f.storage() / ".json");
  // ".json" is five characters long, so size() - 6 is the character just before it: an empty name
  // still gets its separator.
  EXPECT_TRUE(platform::is_path_separator(empty[empty.size() - 6]));
  EXPECT_FALSE(platform::file_system().get().metadata(f.storage()));  // not created here
  // The roaming folder is asked for as it is, verified (no flags).
  EXPECT_EQ(f.folders.checks, std::vector<platform::FolderCheck>(3, platform::FolderCheck::Verify));

  f.folders.unicode = false;
  EXPECT_NE(panic_of([] { base_storage_directory(); }).find("is not valid Unicode"),
            std::string::npos);
  // unicode is still false here, but the fake answers a missing folder before it uses that flag,
  // so the message is the one about the missing folder.
  f.folders.missing = true;
  EXPECT_EQ(panic_of([] { stored_file_path("x"); }),
            "the roaming application data folder cannot be found");
}

TEST(StorageManager, AnUnreadableFileIsPrintedDeletedAndRebuilt) {
  StorageFixture f;
  ASSERT_TRUE(platform::file_system().get().create_directories(f.storage()));
  // "{}" is well-formed JSON without the required fields, so loading fails at its closing brace,
  // column 2. The file can be read, which is why it is deleted and rebuilt rather than kept as
  // after a read error.
  ASSERT_TRUE(platform::replace_file(f.imu_file(), "{}"));
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  EXPECT_EQ(imu.get_config_value(), imu_config_default());
  EXPECT_EQ(read_text(f.imu_file()), kDefaultImuFile);
  EXPECT_EQ(f.console.lines(),
            (std::vector<std::string>{
                "Failed to load persistent data: missing field `yaw` at line 1 column 2",
                "Deleted Persistent file: " + f.imu_file()}));
}

TEST(StorageManager, PanicsWhenTheRebuildFailsToo) {
  StorageFixture f;
  // A folder under the file's name defeats both the load and the rebuild. The error code differs
  // between systems, so only the start of the message is compared.
  ASSERT_TRUE(platform::file_system().get().create_directories(f.imu_file()));  // a folder
  std::string message = panic_of([] { ImuConfigPersistent::create(); });
  EXPECT_EQ(message.rfind("failed to initialize persistent data: Filesystem(Os { code: ", 0), 0u)
      << message;
  auto lines = f.console.lines();
  ASSERT_EQ(lines.size(), 1u);  // the failed deletion prints nothing
  EXPECT_EQ(lines[0].rfind("Failed to load persistent data: ", 0), 0u) << lines[0];
}

TEST(ImuConfigPersistent, SavesAndRevertsAndKeepsAValueWhoseWriteFailed) {
  StorageFixture f;
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  ImuConfig changed = imu_config_default();
  changed.pitch.sensitivity = 2.5f;
  changed.roll.source = "pitch";
  imu.save_config_value(changed);
  EXPECT_EQ(imu.get_config_value(), changed);
  // A second object has no memory of the first one's value, so equality here proves that the file
  // was written and parsed.
  EXPECT_EQ(ImuConfigPersistent::create().get_config_value(), changed);  // read back from the file

  imu.revert_to_default_config();
  EXPECT_EQ(imu.get_config_value(), imu_config_default());
  EXPECT_EQ(read_text(f.imu_file()), kDefaultImuFile);

  f.block(f.imu_file());
  imu.save_config_value(changed);
  EXPECT_EQ(imu.get_config_value(), changed);
  auto lines = f.console.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Failed to save imu config: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" (os error "), std::string::npos) << lines[0];

  // A failed save prints a line and still adopts the new value, while a failed revert panics and
  // keeps the current one.
  std::string message = panic_of([&] { imu.revert_to_default_config(); });
  EXPECT_EQ(message.rfind("failed to reset imu config: Filesystem(", 0), 0u) << message;
  EXPECT_EQ(imu.get_config_value(), changed);  // the file write failed first
}

// Lists a folder so that a leftover temporary file shows up as an extra name. A failed listing is
// recorded as a test failure and gives an empty list, so the caller goes on.
std::vector<std::string> names_in(const std::string& folder) {
  auto names = platform::file_system().get().list_directory(folder);
  EXPECT_TRUE(names) << folder;
  return names ? *names : std::vector<std::string>{};
}

// Changes one field in each axis, so falling back to the defaults or losing a single axis makes
// the comparison fail.
ImuConfig tuned() {
  ImuConfig config = imu_config_default();
  config.yaw.sensitivity = 0.75f;
  config.pitch.invert = true;
  config.roll.source = "yaw";
  return config;
}

// The OS codes are POSIX ones on both systems: only the file afterwards matters here.
const struct {
  FaultAt at;
  int code;
  std::string_view what;
} kReadFaults[] = {
    {FaultAt::Read, EMFILE, "out of file descriptors"},
    {FaultAt::Read, EACCES, "access refused"},
    {FaultAt::Read, EIO, "read error"},
    {FaultAt::Metadata, EIO, "the file cannot be examined"},
};

TEST(StorageManager, APassingReadErrorKeepsTheFileAndIsTriedOnceMore) {
  for (const auto& c : kReadFaults) {
    StorageFixture f;
    ImuConfigPersistent::create().save_config_value(tuned());
    const std::string saved = read_text(f.imu_file());
    // The count of 1 fails only the first matching operation, so the second try succeeds. The
    // fault is set up after the save above, which must reach the file undisturbed.
    FaultyFileSystem faulty(c.at, c.code, 1, "glasses_imu_config.json");
    ImuConfigPersistent imu = ImuConfigPersistent::create();
    EXPECT_EQ(imu.get_config_value(), tuned()) << c.what;
    EXPECT_EQ(faulty.injected(), 1) << c.what;
    EXPECT_TRUE(f.console.lines().empty()) << c.what;
    EXPECT_EQ(read_text(f.imu_file()), saved) << c.what;
  }
}

TEST(StorageManager, AReadErrorThatStaysPanicsAndLeavesTheFileUntouched) {
  for (const auto& c : kReadFaults) {
    StorageFixture f;
    ImuConfigPersistent::create().save_config_value(tuned());
    const std::string saved = read_text(f.imu_file());
    std::string message;
    {
      // A count of -1 fails every matching operation. The scope has to end before the file is read
      // again below, or that read would fail as well.
      FaultyFileSystem faulty(c.at, c.code, -1, "glasses_imu_config.json");
      message = panic_of([] { ImuConfigPersistent::create(); });
      // The first try and one more (examining the path also asks whether the file is there).
      if (c.at == FaultAt::Read)
        EXPECT_EQ(faulty.injected(), 2) << c.what;
      else
        EXPECT_GE(faulty.injected(), 2) << c.what;
    }
    EXPECT_EQ(message, "failed to initialize persistent data: Filesystem(" +
                           platform::IoError::os(c.code).debug_text() + ")")
        << c.what;
    EXPECT_TRUE(f.console.lines().empty()) << c.what;  // nothing deleted, nothing to say
    EXPECT_EQ(read_text(f.imu_file()), saved) << c.what;
    EXPECT_EQ(names_in(f.storage()), std::vector<std::string>{"glasses_imu_config.json"});
  }
}

TEST(ImuConfigPersistent, AFailedSaveLeavesTheOldFileWholeAndNoTemporaryFile) {
  // Creation refused with EACCES is absent from this table because that case falls back to writing
  // in place, which has its own test.
  const struct {
    FaultAt at;
    int code;
    std::string_view what;
  } cases[] = {
      {FaultAt::Create, EMFILE, "out of file descriptors"},
      {FaultAt::Create, ENOSPC, "disk full at creation"},
      {FaultAt::MidWrite, ENOSPC, "disk full mid-write"},
      {FaultAt::MidWrite, EIO, "write error"},
      {FaultAt::Flush, EIO, "flush fails"},
      {FaultAt::Rename, EIO, "rename fails"},
      {FaultAt::Rename, EACCES, "rename refused"},
  };
  for (const auto& c : cases) {
    StorageFixture f;
    ImuConfigPersistent imu = ImuConfigPersistent::create();
    imu.save_config_value(tuned());
    const std::string old_text = read_text(f.imu_file());
    ImuConfig next = tuned();
    next.yaw.offset = 12.5f;
    {
      FaultyFileSystem faulty(c.at, c.code, -1, "glasses_imu_config.json");
      imu.save_config_value(next);
      // The fault would strike again on a repeated attempt, so a count of 1 shows that a save,
      // unlike a load, does not retry the failing step.
      EXPECT_EQ(faulty.injected(), 1) << c.what;
    }
    EXPECT_EQ(imu.get_config_value(), next) << c.what;
    EXPECT_EQ(read_text(f.imu_file()), old_text) << c.what;
    EXPECT_EQ(names_in(f.storage()), std::vector<std::string>{"glasses_imu_config.json"}) << c.what;
    ASSERT_EQ(f.console.lines().size(), 1u) << c.what;
    EXPECT_EQ(f.console.lines()[0],
              "Failed to save imu config: " + platform::IoError::os(c.code).text())
        << c.what;

    imu.save_config_value(next);  // the fault passed: the next save lands whole
    EXPECT_EQ(ImuConfigPersistent::create().get_config_value(), next) << c.what;
  }
}

// A folder that takes no new file (CI runs as root: the refusal is the fake's): the file is
// saved in place when it may be written.
TEST(ImuConfigPersistent, AFolderThatTakesNoNewFileHasTheFileWrittenInPlace) {
  const struct {
    std::string_view what;
    bool read_only;
    bool file_there;
    bool saved;
  } cases[] = {
      {"a writable file", false, true, true},
      {"a read-only file", true, true, false},
      {"no file any more", false, false, false},
  };
  for (const auto& c : cases) {
    StorageFixture f;
    ImuConfigPersistent imu = ImuConfigPersistent::create();
    const std::string old_text = read_text(f.imu_file());
    if (!c.file_there) {
      ASSERT_TRUE(platform::file_system().get().remove_file(f.imu_file()));
    }
    {
      // Creation is refused in every row. The in-place fault acts only in the read-only row (-1);
      // a count of 0 injects nothing, so the row without a file fails because the in-place write
      // does not create one. That row still expects EACCES, the code of the refused creation.
      FaultyFileSystem folder(FaultAt::Create, EACCES, -1, "glasses_imu_config.json");
      FaultyFileSystem file(FaultAt::InPlace, EACCES, c.read_only ? -1 : 0,
                            "glasses_imu_config.json");
      imu.save_config_value(tuned());
    }
    EXPECT_EQ(imu.get_config_value(), tuned()) << c.what;
    if (c.saved) {
      EXPECT_TRUE(f.console.lines().empty()) << c.what;
      EXPECT_EQ(ImuConfigPersistent::create().get_config_value(), tuned()) << c.what;
    } else {
      EXPECT_EQ(f.console.lines(), std::vector<std::string>{"Failed to save imu config: " +
                                                            platform::IoError::os(EACCES).text()})
          << c.what;
      auto after = platform::file_system().get().read_file(f.imu_file());
      EXPECT_EQ(after ? *after : "<none>", c.file_there ? old_text : "<none>") << c.what;
    }
  }
}

// Sets the two fields these tests tell setups apart by and leaves the rest at their defaults.
ArDisplaySetupState placed(std::string window_name, float curvature) {
  ArDisplaySetupState state;
  state.rendering_window.name = std::move(window_name);
  state.curvature = curvature;
  return state;
}

TEST(ArSpaceDisplaySetupManager, AnswersAndRemovesSetupsByExactName) {
  StorageFixture f;
  ArSpaceDisplaySetup stored;
  // DISPLAY2 is stored before DISPLAY1, so the checks on windows[0] and windows[1] would fail if
  // the list were sorted instead of kept in stored order.
  stored.setups["Desk"] = {placed("\\\\.\\DISPLAY2", 0.5f), placed("\\\\.\\DISPLAY1", 0.0f)};
  stored.setups["Sofa"] = {placed("\\\\.\\DISPLAY3", 1.0f)};
  ASSERT_TRUE(platform::file_system().get().create_directories(f.storage()));
  ASSERT_TRUE(platform::replace_file(f.setups_file(), json::to_text(stored, json::Layout::Pretty)));

  ArSpaceDisplaySetupManager manager = ArSpaceDisplaySetupManager::load();
  EXPECT_EQ(manager.get_all_setups(), stored.setups);
  auto windows = manager.get_rendering_windows("Desk");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(windows[1].name, "\\\\.\\DISPLAY1");
  // Names are matched with case, and an unknown name gives an empty list rather than an error.
  EXPECT_TRUE(manager.get_rendering_windows("desk").empty());
  EXPECT_TRUE(manager.get_rendering_windows("Nowhere").empty());

  // The log names the file by its canonical path, which may be spelled differently from
  // setups_file(). It is taken here, while the file exists.
  std::string canonical = platform::file_system().get().canonical_path(f.setups_file()).value();
  // Changes the file behind the manager's back. The removal below writes the setups held in memory
  // without merging the file's content, so both stored setups return and the extra field
  // disappears.
  ASSERT_TRUE(platform::replace_file(f.setups_file(), "{\"setups\":{}, \"stale\": true}"));
  manager.remove_setup("Nowhere");  // rewrites the file anyway
  EXPECT_EQ(manager.get_all_setups(), stored.setups);
  EXPECT_EQ(read_text(f.setups_file()), json::to_text(stored, json::Layout::Pretty));
  EXPECT_EQ(f.log.lines().back(), "INFO: saved new ar_space_display_setups to " + canonical);

  manager.remove_setup("Sofa");
  stored.setups.erase("Sofa");
  EXPECT_EQ(ArSpaceDisplaySetupManager::load().get_all_setups(), stored.setups);

  f.block(f.setups_file());
  // The setup leaves memory even though the write fails. The failure goes to the log alone,
  // whereas a failed IMU save prints a console line.
  manager.remove_setup("Desk");  // only logged
  EXPECT_TRUE(manager.get_all_setups().empty());
  EXPECT_EQ(f.log.lines().back().rfind("ERROR: failed to save new ar_space_display_setups to ", 0),
            0u);
  EXPECT_TRUE(f.console.lines().empty());
}

}  // namespace
}  // namespace tova
