#include "platform/files.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "platform/forwarding_file_system.hpp"
#include "platform/testing/faulty_file_system.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace platform {
namespace {

using testing_support::FaultAt;
using testing_support::FaultyFileSystem;
using testing_support::ScratchDir;

// The Win32 codes of a replace that fails: the fake gives them the meaning Windows documents.
constexpr int kSharingViolation = 32;
constexpr int kUnableToMoveReplacement = 1176;

// Looks up the installed file system on each call, so it follows every install() a test makes.
FileSystem& fs() { return file_system().get(); }

std::vector<std::string> names_in(const std::string& folder) {
  auto names = fs().list_directory(folder);
  EXPECT_TRUE(names) << folder;
  if (!names) return {};
  // Directory listings come in no fixed order; sorting lets tests compare whole lists.
  std::sort(names->begin(), names->end());
  return *names;
}

TEST(ReplaceFile, WritesExactBytesAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  const std::string first = "{\n  \"a\": 1\n}";
  // The length is given because the text holds a NUL: without it the string would end after 5 of
  // its 7 bytes.
  const std::string second = std::string("x\r\ny\n\0z", 7);
  ASSERT_TRUE(replace_file(file, first));
  EXPECT_EQ(fs().read_file(file).value(), first);
  ASSERT_TRUE(replace_file(file, second));
  EXPECT_EQ(fs().read_file(file).value(), second);  // binary: no CR added, none dropped
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// The real file system, except that every rename fails.
class FailingRename final : public ForwardingFileSystem {
 public:
  // The temporary file has been written by the time this fails, so replace_file has something to
  // remove.
  tl::expected<void, IoError> rename_over(const std::string&, const std::string&) override {
    return tl::unexpected(IoError::custom("disk unplugged"));
  }
};

TEST(ReplaceFile, KeepsOldFileWhenRenameFails) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  ASSERT_TRUE(replace_file(file, "old content"));
  FailingRename failing;
  file_system().install(&failing);
  auto result = replace_file(file, "new content that never lands");
  // The real file system goes back before the first ASSERT, since a failed ASSERT leaves the test
  // at once and the global pointer would outlive `failing`.
  file_system().install(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "disk unplugged");
  EXPECT_EQ(fs().read_file(file).value(), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// The real file system, except that the first temporary name is found taken: another process
// made a file of that name just before.
class TakenFirstName final : public ForwardingFileSystem {
 public:
  tl::expected<void, WriteError> write_new_file(const std::string& path,
                                                std::string_view bytes) override {
    if (taken.empty()) {
      taken = path;
      EXPECT_TRUE(inner().write_new_file(path, "someone else's"));
    }
    return inner().write_new_file(path, bytes);
  }
  std::string taken;
};

TEST(ReplaceFile, TakesAnotherNameWhenOneIsTakenAndLeavesTheOtherFileAlone) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  TakenFirstName fake;
  file_system().install(&fake);
  auto result = replace_file(file, "mine");
  file_system().install(nullptr);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(fs().read_file(file).value(), "mine");
  EXPECT_EQ(fs().read_file(fake.taken).value(), "someone else's");
  // The listing is sorted, and "state.json" comes before the longer name that starts with it.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"state.json", std::string(path_file_name(fake.taken))}));
}

TEST(ReplaceFile, TemporaryNamesDifferFromCallToCall) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  struct Recording final : ForwardingFileSystem {
    tl::expected<void, WriteError> write_new_file(const std::string& p,
                                                  std::string_view b) override {
      names.push_back(p);
      return inner().write_new_file(p, b);
    }
    std::vector<std::string> names;
  } recording;
  file_system().install(&recording);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(replace_file(file, "x"));
  file_system().install(nullptr);
  std::sort(recording.names.begin(), recording.names.end());
  EXPECT_EQ(std::unique(recording.names.begin(), recording.names.end()), recording.names.end());
  std::string prefix = file + "." + std::to_string(current_process_id()) + "-";
  EXPECT_EQ(recording.names[0].rfind(prefix, 0), 0u) << recording.names[0];
}

TEST(ReplaceFile, SweepsOnlyItsOwnLeftoversOfTheAgeGiven) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  // The form swept is the file's name, a dot, decimal digits, a dash, hex digits and ".tmp".
  const std::vector<std::string> own = {"state.json.123-0f3a9c.tmp", "state.json.77-5.tmp"};
  // Near misses: "12-x" has no hex digits after the dash, "12-" has nothing there, "-1" lacks the
  // number before it, and other.json and state.jsonx are different targets. Deleting one of these
  // would destroy somebody else's file.
  const std::vector<std::string> others = {
      "state.json",          "state.json.bak",          "state.json.notes.tmp",
      "state.json.12-x.tmp", "other.json.123-0f3a.tmp", "state.json.-1.tmp",
      "state.json.12-.tmp",  "state.jsonx.123-0f3a.tmp"};
  for (const auto& name : own) ASSERT_TRUE(fs().write_new_file(dir / name, "partial"));
  for (const auto& name : others) ASSERT_TRUE(fs().write_new_file(dir / name, "keep"));
  EXPECT_EQ(remove_stale_replacements(file), 0u);  // all of them are new
  // A negative age makes files written a moment ago count as old, so the test need not wait.
  EXPECT_EQ(remove_stale_replacements(file, std::chrono::seconds(-60)), own.size());
  auto expected = others;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  // With no folder to look in, nothing is removed and nothing fails.
  EXPECT_EQ(remove_stale_replacements(dir / "missing/state.json"), 0u);
}

TEST(ReplaceFile, ConcurrentWritersNeverInterleave) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  // Different letters and different lengths make a mix of two writes show, in the bytes or in the
  // size.
  const std::string a(300000, 'a'), b(200000, 'b');
  auto writer = [&](const std::string& bytes) {
    // Every replace has to succeed, even while the other thread is swapping the same target.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(replace_file(file, bytes));
  };
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  first.join();
  second.join();
  std::string result = fs().read_file(file).value();
  EXPECT_TRUE(result == a || result == b) << result.size();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, ARenameBlockedForAMomentIsTriedAgain) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  ASSERT_TRUE(replace_file(file, "old"));
  {
    FaultyFileSystem scanner(FaultAt::Rename, kSharingViolation, 2, "state.json",
                             RenameFailure::Busy);
    ASSERT_TRUE(replace_file(file, "new"));
    EXPECT_EQ(scanner.injected(), 2);
  }
  EXPECT_EQ(fs().read_file(file).value(), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

  // Held for good: a few tries, then the save fails and the old file stays.
  FaultyFileSystem held(FaultAt::Rename, kSharingViolation, -1, "state.json", RenameFailure::Busy);
  auto result = replace_file(file, "never");
  ASSERT_FALSE(result);
  EXPECT_EQ(held.injected(), 1 + kReplaceRetries);
  EXPECT_EQ(result.error().step, WriteError::Step::Write);
  EXPECT_EQ(fs().read_file(file).value(), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, AReplaceThatTookTheFileAwayIsFinishedByAMove) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  ASSERT_TRUE(replace_file(file, "old"));
  {
    FaultyFileSystem half(FaultAt::Rename, kUnableToMoveReplacement, 1, "state.json",
                          RenameFailure::NotMovedIn);
    ASSERT_TRUE(replace_file(file, "new"));
    EXPECT_EQ(half.injected(), 1);
  }
  EXPECT_EQ(fs().read_file(file).value(), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

  // When the move fails too, the temporary holds the only copy: it stays, and so it does when
  // stale ones are swept while the file is missing.
  FaultyFileSystem half(FaultAt::Rename, kUnableToMoveReplacement, 1, "state.json",
                        RenameFailure::NotMovedIn);
  FaultyFileSystem stuck(FaultAt::Move, EIO, 1, "state.json");
  auto result = replace_file(file, "newer");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.os_code, kUnableToMoveReplacement);
  auto names = names_in(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0], "state.json");
  EXPECT_EQ(fs().read_file(dir / names[0]).value(), "newer");
  EXPECT_EQ(remove_stale_replacements(file, std::chrono::seconds(-60)), 0u);
  EXPECT_EQ(names_in(dir.path()), names);
}

TEST(ReplaceFile, AFolderThatTakesNoNewFileHasTheFileWrittenInPlace) {
  const struct {
    std::string_view what;
    bool file_there;
    bool file_writable;
    std::optional<WriteError::Step> failure;
    std::string_view content_after;
  } cases[] = {
      {"a writable file", true, true, std::nullopt, "new content"},
      {"a read-only file", true, false, WriteError::Step::Open, "old"},
      {"no file", false, true, WriteError::Step::Open, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string file = dir / "state.json";
    if (c.file_there) {
      ASSERT_TRUE(replace_file(file, "old"));
    }
    FaultyFileSystem folder(FaultAt::Create, EACCES, -1, "state.json");
    FaultyFileSystem read_only(FaultAt::InPlace, EACCES, c.file_writable ? 0 : -1, "state.json");
    auto result = replace_file(file, "new content");
    EXPECT_EQ(folder.injected(), 1) << c.what;
    if (c.failure) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().step, *c.failure) << c.what;
      EXPECT_EQ(result.error().error.os_code, EACCES) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what << ": " << result.error().text();
    }
    auto content = fs().read_file(file);
    EXPECT_EQ(content ? *content : "", c.content_after) << c.what;
    EXPECT_EQ(names_in(dir.path()).size(), c.file_there ? 1u : 0u) << c.what;
  }
}

TEST(ReplaceFile, FailsOnAFolderWhereTheFileShouldBe) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  ASSERT_TRUE(fs().create_directories(file));
  auto result = replace_file(file, "{}");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().error.os_code) << result.error().text();
  EXPECT_EQ(result.error().step, WriteError::Step::Open);  // no file there to be written
  EXPECT_EQ(fs().metadata(file).value().kind, FileKind::Directory);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  EXPECT_FALSE(fs().read_file(file));
  EXPECT_FALSE(fs().remove_file(file));  // files only
}

TEST(ReplaceFile, FailsWhenTheFolderIsMissing) {
  ScratchDir dir;
  auto result = replace_file(dir / "missing/state.json", "{}");
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs().is_not_found(result.error().error)) << result.error().text();
}

TEST(FileSystem, CreatesNestedFoldersAndStopsAtAFile) {
  ScratchDir dir;
  std::string nested = dir / "a/b/c";
  ASSERT_TRUE(fs().create_directories(nested));
  ASSERT_TRUE(fs().create_directories(nested));  // existing is fine
  EXPECT_EQ(fs().metadata(nested).value().kind, FileKind::Directory);

  ASSERT_TRUE(replace_file(dir / "a/file", "x"));
  // "a/file" is a regular file, so no folder can be made below it. The system's error is passed on
  // instead of success.
  auto blocked = fs().create_directories(dir / "a/file/d");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().os_code) << blocked.error().text();
}

TEST(FileSystem, ReportsMissingPathsAsNotFound) {
  ScratchDir dir;
  // Both a missing last part and a missing folder on the way count as not found.
  for (std::string path : {dir / "none", dir / "none/deeper"}) {
    auto info = fs().metadata(path);
    ASSERT_FALSE(info) << path;
    EXPECT_TRUE(fs().is_not_found(info.error())) << info.error().text();
    EXPECT_FALSE(fs().canonical_path(path)) << path;
  }
  // The length of 4 keeps the NUL and the "b" in the path. Such a path is an error of its own
  // kind, so that a caller does not take it for a file that is merely absent.
  auto nul = fs().metadata(dir.path() + std::string("/a\0b", 4));
  ASSERT_FALSE(nul);
  EXPECT_FALSE(fs().is_not_found(nul.error()));
}

TEST(FileSystem, AppendsAndRenamesOver) {
  ScratchDir dir;
  std::string log = dir / "live.log";
  {
    auto file = fs().open_append(log);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE((*file)->append("one\n"));
  }
  {
    auto file = fs().open_append(log);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->append("two\n"));
  }
  EXPECT_EQ(fs().read_file(log).value(), "one\ntwo\n");
  EXPECT_EQ(fs().metadata(log).value().size, 8u);

  ASSERT_TRUE(replace_file(dir / "old.log", "old"));
  ASSERT_TRUE(fs().rename_over(log, dir / "old.log"));
  EXPECT_EQ(fs().read_file(dir / "old.log").value(), "one\ntwo\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.log"});
}

TEST(FileSystem, CanonicalPathNamesTheSameFile) {
  ScratchDir dir;
  // On POSIX systems "sub/.." resolves only if the folder sub exists.
  ASSERT_TRUE(fs().create_directories(dir / "sub"));
  ASSERT_TRUE(replace_file(dir / "file.json", "{}"));
  auto canonical = fs().canonical_path(dir / "sub/../file.json");
  ASSERT_TRUE(canonical);
  EXPECT_EQ(path_file_name(*canonical), "file.json");
  EXPECT_EQ(canonical->find(".."), std::string::npos) << *canonical;
  EXPECT_EQ(fs().read_file(*canonical).value(), "{}");
}

TEST(PathText, SplitsNamesAndStems) {
  // A stem loses only the last extension, so "app.tar.gz" gives "app.tar", and a leading dot
  // starts no extension. Doubled separators before the name are dropped from the parent, the root
  // stays "/", and ".." has a name but neither stem nor parent.
  const struct {
    std::string_view path, name, stem, parent;
  } cases[] = {
      {"/usr/bin/skyloom_ui", "skyloom_ui", "skyloom_ui", "/usr/bin"},
      {"dir//app.exe", "app.exe", "app", "dir"},
      {"app.tar.gz", "app.tar.gz", "app.tar", ""},
      {"dir/.hidden", ".hidden", ".hidden", "dir"},
      {"/state.json", "state.json", "state", "/"},
      {"..", "..", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(path_file_name("dir/"), "");
  std::string joined = join_path("base", "name.json");
  // 4 + 1 + 9 characters: one separator was put in, at index 4. Which one depends on the platform,
  // so only its kind is checked.
  EXPECT_EQ(joined.size(), 14u);
  EXPECT_TRUE(is_path_separator(joined[4]));
  EXPECT_EQ(join_path("base/", "x"), "base/x");
}

TEST(IoError, TextAndDebugForms) {
  IoError own = IoError::custom("failed to write whole buffer");
  EXPECT_EQ(own.text(), "failed to write whole buffer");
  EXPECT_EQ(own.debug_text(), R"(Custom { message: "failed to write whole buffer" })");
  IoError os = IoError::os(2);
  // The code is added when the text is made; `message` itself must stay without it, or it would
  // appear twice.
  EXPECT_EQ(os.text(), os.message + " (os error 2)");
  EXPECT_EQ(os.debug_text(), "Os { code: 2, message: \"" + os.message + "\" }");
  EXPECT_EQ(os.message.find("(os error"), std::string::npos);
}

}  // namespace
}  // namespace platform
