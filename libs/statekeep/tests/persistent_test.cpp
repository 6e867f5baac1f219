/*
 * Drives Persistent against real files in a scratch folder and compares three things after each
 * step: the value in memory, the bytes on disk and the captured log. The first tests cover
 * create() with present, absent, broken and unreachable files; the later ones cover saving,
 * reverting and misuse of an open resource. Faults come from folders or files placed in the way,
 * or from a replacement file system installed for a while. Where a test creates its LogCapture
 * matters, since only later records are seen.
 */
#include "statekeep/persistent.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/forwarding_file_system.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "test_types.hpp"

namespace statekeep {
namespace {

using namespace testing_support;
using Kind = PersistenceError::Kind;

// Cases override single members with designated initializers, and the rest keep these values: a
// loaded, revertible resource that reports errors instead of reverting.
struct Options {
  StorageFormat format = StorageFormat::JsonPretty;
  bool loaded = true;
  bool revertible = true;
  bool revert_on_errors = false;
};

// Calls create() directly instead of going through the builder, so the path stays as given and the
// expected log lines can use it. The fixed name "settings" is what appears in those lines.
template <class T = Settings>
tl::expected<Persistent<T>, PersistenceError> open(const std::string& path, T default_value = {},
                                                   Options o = {}) {
  return Persistent<T>::create("settings", o.format, Storage::filesystem(path), o.loaded,
                               std::move(default_value), o.revertible, o.revert_on_errors);
}

// Members that hold no value are written as null, not left out, and there is no line break at the
// end.
constexpr std::string_view kPrettyDefault =
    "{\n  \"label\": \"plain\",\n  \"count\": 3,\n  \"note\": null\n}";

TEST(PersistentNew, FirstStartCreatesFoldersAndWritesTheDefaultInItsLayout) {
  const struct {
    StorageFormat format;
    std::string_view bytes;
  } cases[] = {
      {StorageFormat::JsonPretty, kPrettyDefault},
      {StorageFormat::Json, R"({"label":"plain","count":3,"note":null})"},
  };
  // Each format needs a new folder, because a file left by the previous case would be loaded
  // instead of created.
  for (const auto& c : cases) {
    ScratchDir dir;
    LogCapture log;
    // Neither a nor b exists yet, so the write succeeds only if create() makes both parents.
    std::string path = dir / "a/b/settings.json";
    auto p = open(path, Settings{}, {.format = c.format});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(read_text(path), c.bytes);
    EXPECT_EQ(p->get(), Settings{});
    EXPECT_EQ(p->storage().path, path);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: saved default settings to " + path});
    EXPECT_EQ(log.records()[0].target, "statekeep::persistent");
  }
}

TEST(PersistentNew, LoadsAPresentFileAndDropsUnknownKeysOnTheNextWrite) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  // The outer spaces and the nested value under "extra" check that the reader skips what it does
  // not need without losing its place.
  write_text(path, R"(  {"extra": [1, {"x": 2}], "label": "kept", "count": 9, "note": "n"} )");
  LogCapture log;
  auto p = open(path);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->get(), (Settings{"kept", 9, "n"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO: loaded settings from " + path});
  // Loading leaves the file alone; the unknown key disappears only now, when the value in memory
  // is written out in full.
  ASSERT_TRUE(p->persist());
  EXPECT_EQ(read_text(path), "{\n  \"label\": \"kept\",\n  \"count\": 9,\n  \"note\": \"n\"\n}");
}

TEST(PersistentNew, ReportsAnUnreadableFileAndLeavesItUntouched) {
  // The positions can be traced by hand. A byte order mark is valid UTF-8, so it passes the
  // decoding check and fails in the parser at column 1. In the third case the bad byte follows 12
  // valid ones, {"label": "a, which gives index 12. In the last, the closing brace where the
  // missing field is noticed is character 14.
  const struct {
    std::string_view bytes;
    Kind kind;
    std::string format_line;  // the statekeep::format record
    std::string error_text;
  } cases[] = {
      {"\xEF\xBB\xBF{}", Kind::JsonDeserialization,
       "failed to parse settings as pretty JSON\n\nexpected value at line 1 column 1",
       "expected value at line 1 column 1"},
      {"", Kind::JsonDeserialization,
       "failed to parse settings as pretty JSON\n\nEOF while parsing a value at line 1 column 0",
       "EOF while parsing a value at line 1 column 0"},
      {"{\"label\": \"a\xFF\"}", Kind::Encoding,
       "failed to decode settings as UTF-8\n\ninvalid utf-8 sequence of 1 bytes from index 12",
       "invalid utf-8 sequence of 1 bytes from index 12"},
      {"{\"label\": \"a\"}", Kind::JsonDeserialization,
       "failed to parse settings as pretty JSON\n\nmissing field `count` at line 1 column 14",
       "missing field `count` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string path = dir / "settings.json";
    write_text(path, c.bytes);
    LogCapture log;
    auto p = open(path);
    ASSERT_FALSE(p) << c.bytes;
    EXPECT_EQ(p.error().kind(), c.kind) << c.bytes;
    EXPECT_EQ(p.error().text(), c.error_text);
    auto records = log.records();
    // One failure gives two records: the format layer logs the cause first, then the resource adds
    // the path and the kind of error.
    ASSERT_EQ(records.size(), 2u) << c.bytes;
    EXPECT_EQ(records[0],
              (logging::CapturedRecord{logging::Level::Error, "statekeep::format", c.format_line}));
    EXPECT_EQ(records[1], (logging::CapturedRecord{logging::Level::Error, "statekeep::persistent",
                                                   "failed to load settings from " + path +
                                                       " due to a deserialization error"}));
    // Without revert_on_errors a broken file must survive byte for byte, so that its owner can
    // still repair it.
    EXPECT_EQ(read_text(path), c.bytes);
  }
}

TEST(PersistentNew, AFolderWhereTheFileShouldBeIsAFilesystemError) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  ASSERT_TRUE(platform::file_system().get().create_directories(path));
  LogCapture log;
  auto p = open(path);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), Kind::Filesystem);
  auto text = p.error().text();
  // The number and the wording differ between platforms, so only the common part is checked.
  EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"ERROR: failed to load settings from " + path + ": " + text});
}

// Failing to examine a file must not be taken for its absence, because an absent file gets the
// default written over its path.
TEST(PersistentNew, AFileThatCannotBeExaminedIsNotOverwrittenWithTheDefault) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  write_text(path, R"({"label": "mine", "count": 1, "note": null})");
  platform::testing_support::FaultyFileSystem broken(platform::testing_support::FaultAt::Metadata,
                                                     EIO, -1, "settings.json");
  LogCapture log;
  auto p = open(path);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), Kind::Filesystem);
  // This answer separates a device error from bad content, although both stop the load.
  EXPECT_FALSE(p.error().is_content_failure());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: failed to load settings from " + path +
                                                  ": " + p.error().text()});
  EXPECT_EQ(read_text(path), R"({"label": "mine", "count": 1, "note": null})");
}

// A regular file cannot hold a folder, so creating blocker/sub fails before any settings are
// written.
TEST(PersistentNew, AFileWhereTheFolderShouldBeFailsToCreateTheParent) {
  ScratchDir dir;
  write_text(dir / "blocker", "x");
  std::string path = dir / "blocker/sub/settings.json";
  LogCapture log;
  auto p = open(path);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), Kind::Filesystem);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: failed to create the parent directory "
                                                  "for settings at " +
                                                  path + ": " + p.error().text()});
}

TEST(PersistentNew, RevertsAnUnreadableFileWhenAsked) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  write_text(path, "not json");
  LogCapture log;
  auto p = open(path, Settings{}, {.revert_on_errors = true});
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->get(), Settings{});
  EXPECT_EQ(read_text(path), kPrettyDefault);
  // The failure is still logged in full before the revert. The file is reverted before memory, and
  // the n of "not" is accepted as the start of null, which is why the error is at column 2.
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "ERROR: failed to parse settings as pretty JSON\n\nexpected ident at line 1 column 2",
          "ERROR: failed to load settings from " + path + " due to a deserialization error",
          "INFO: attempting to revert settings to default in " + path + " automatically",
          "INFO: reverted settings to default in " + path,
          "INFO: reverted settings to default in memory",
      }));
}

// The two options contradict each other, and this counts as a programming mistake: it panics
// instead of returning an error, even with no file present.
TEST(PersistentNew, RevertOnErrorsWithoutRevertiblePanics) {
  ScratchDir dir;
  try {
    (void)open(dir / "settings.json", Settings{}, {.revertible = false, .revert_on_errors = true});
    FAIL() << "no panic";
  } catch (const platform::Panic& panic) {
    EXPECT_EQ(panic.message(),
              "revert to default on deserialization errors is set for a non-revertible "
              "persistent resource");
  }
}

TEST(PersistentNew, AnUnloadedResourceNeverReadsTheFile) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  // Any attempt to parse this would log an error, so the empty log below shows that it was not
  // read.
  write_text(path, "garbage");
  LogCapture log;
  auto p = open(path, Settings{}, {.loaded = false});
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->is_loaded());
  EXPECT_TRUE(log.lines().empty());
  // Reverting in memory needs no earlier load, which makes it a way out of the unloaded state that
  // does not touch the disk.
  ASSERT_TRUE(p->revert_to_default_in_memory());  // makes it loaded, file untouched
  EXPECT_EQ(p->get(), Settings{});
  EXPECT_EQ(read_text(path), "garbage");

  std::string absent = dir / "absent.json";
  // An absent file is still created with the default, yet the resource stays unloaded.
  auto q = open(absent, Settings{}, {.loaded = false});
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->is_loaded());
  EXPECT_EQ(read_text(absent), kPrettyDefault);
}

TEST(Persistent, SavesUpdatesAndRevertsWithTheirLogLines) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  auto p = open(path, Settings{}, {.format = StorageFormat::Json});
  ASSERT_TRUE(p);
  // Starts after open() so that the line about saving the default is not among those expected
  // below.
  LogCapture log;

  // set() changes memory only and logs nothing; the file follows with persist(). update() does
  // both in one call.
  p->set(Settings{"set", 1, std::nullopt});
  ASSERT_TRUE(p->persist());
  EXPECT_EQ(read_text(path), R"({"label":"set","count":1,"note":null})");
  // The line break is stored as the two characters \n, which the raw string in the next check
  // spells out.
  ASSERT_TRUE(p->update([](Settings& s) { s.note = "line\nbreak"; }));
  EXPECT_EQ(read_text(path), R"({"label":"set","count":1,"note":"line\nbreak"})");
  ASSERT_TRUE(p->revert_to_default());
  EXPECT_EQ(p->get(), Settings{});
  EXPECT_EQ(read_text(path), R"({"label":"plain","count":3,"note":null})");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO: saved new settings to " + path,
                             "INFO: saved new settings to " + path,
                             "INFO: reverted settings to default in " + path,
                             "INFO: reverted settings to default in memory",
                         }));
}

TEST(Persistent, AFailedWriteKeepsTheChangeInMemoryOnlyForUpdates) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  auto p = open(path);
  ASSERT_TRUE(p);
  // A folder in place of the file makes the final replacement fail, while the resource keeps its
  // loaded value.
  ASSERT_TRUE(platform::file_system().get().remove_file(path));
  ASSERT_TRUE(platform::file_system().get().create_directories(path));  // writes now fail
  LogCapture log;

  auto updated = p->update([](Settings& s) { s.count = 42; });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().kind(), Kind::Filesystem);
  // update() applies the change before it writes and does not undo it on failure, so memory is now
  // ahead of the disk.
  EXPECT_EQ(p->get().count, 42);
  auto reverted = p->revert_to_default();
  ASSERT_FALSE(reverted);
  // Reverting works the other way round: the file comes first, and memory is reset only once that
  // has succeeded.
  EXPECT_EQ(p->get().count, 42);  // the file write failed first
  std::string text = updated.error().text();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR: failed to save new settings to " + path + ": " + text,
                             "ERROR: failed to revert settings to default in " + path + ": " +
                                 reverted.error().text(),
                         }));
}

// The real file system, except that the rename after writing the temporary file fails.
class FailingRename final : public platform::ForwardingFileSystem {
 public:
  tl::expected<void, platform::IoError> rename_over(const std::string&,
                                                    const std::string&) override {
    return tl::unexpected(platform::IoError::custom("device went away"));
  }
};

TEST(Persistent, ASaveThatFailsBeforeTheRenameLeavesTheOldFileWhole) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  auto p = open(path);
  ASSERT_TRUE(p);
  FailingRename failing;
  // The file system keeps a pointer to this local object, so it has to be taken out again before
  // the test returns.
  platform::file_system().install(&failing);
  LogCapture log;
  // A value much longer than the old one would show at once if the target had been written in
  // place.
  p->set(Settings{std::string(10000, 'x'), 1, std::nullopt});
  auto saved = p->persist();
  // The real file system comes back before any assertion that could leave the test early, and the
  // checks below read through it.
  platform::file_system().install(nullptr);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "device went away");
  EXPECT_EQ(read_text(path), kPrettyDefault);
  auto names = platform::file_system().get().list_directory(dir.path());
  // A single name in the listing means that the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(names.value(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: failed to save new settings to " + path +
                                                  ": device went away"});
}

// Uses two types whose JSON code misbehaves: one cannot be written at all, the other cannot be
// read back.
TEST(Persistent, SerializationFailuresAreLoggedTwice) {
  ScratchDir dir;
  LogCapture log;
  auto unwritable = open<Unwritable>(dir / "u.json");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), Kind::JsonSerialization);
  EXPECT_EQ(unwritable.error().text(), "value cannot be written");
  // Serialization runs before the file is touched, so no empty or partial file is left.
  EXPECT_FALSE(platform::file_system().get().metadata(dir / "u.json"));

  // The default is copied by writing it as JSON and reading it back, so the save succeeds and the
  // error comes from the copy, as a deserialization failure.
  auto lopsided = open<Lopsided>(dir / "l.json");
  ASSERT_FALSE(lopsided);
  EXPECT_EQ(lopsided.error().kind(), Kind::JsonDeserialization);
  std::string l = dir / "l.json";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR: failed to serialize settings to pretty JSON\n\nvalue cannot be written",
                "ERROR: failed to save default settings to " + dir / "u.json" +
                    " due to a serialization error",
                "INFO: saved default settings to " + l,
                "ERROR: failed to parse settings as pretty JSON\n\n" + lopsided.error().text(),
                "ERROR: failed to clone default settings due to a deserialization error",
            }));
}

TEST(Persistent, MisusePanicsWithTheResourceName) {
  ScratchDir dir;
  std::string path = dir / "settings.json";
  // Not a valid Settings, as the fields are missing, but an unloaded resource does not look at it.
  write_text(path, "{}");
  auto unloaded = open(path, Settings{}, {.loaded = false, .revertible = false});
  ASSERT_TRUE(unloaded);
  Persistent<Settings>& p = *unloaded;
  // The first three calls fail because nothing is loaded, the last two because the resource is not
  // revertible. None of them changes its state, so one object serves all cases.
  const struct {
    std::function<void()> call;
    std::string_view message;
  } cases[] = {
      {[&] { (void)p.get(); }, "tried to get unloaded settings"},
      {[&] { (void)p.persist(); }, "tried to save unloaded settings"},
      {[&] { (void)p.update([](Settings&) {}); }, "tried to update unloaded settings"},
      {[&] { (void)p.revert_to_default(); }, "tried to revert non-revertible settings"},
      {[&] { (void)p.revert_to_default_in_memory(); }, "tried to revert non-revertible settings"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no panic: " << c.message;
    } catch (const platform::Panic& panic) {
      EXPECT_EQ(panic.message(), c.message);
    }
  }
  // Has to come after the loop, since it ends the unloaded state that the first three cases rely
  // on.
  p.set(Settings{});  // a caller's value makes it loaded
  EXPECT_TRUE(p.persist());
}

}  // namespace
}  // namespace statekeep
