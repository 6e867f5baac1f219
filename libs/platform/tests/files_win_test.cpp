#include "platform/files.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/forwarding_file_system.hpp"
#include "platform/known_folders.hpp"
#include "platform/socket_folder.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace platform {
namespace {

using testing_support::ScratchDir;

TEST(WinFiles, CanonicalPathIsTheExtendedLengthForm) {
  ScratchDir dir;
  std::string file = dir / "glasses_imu_config.json";
  ASSERT_TRUE(replace_file(file, "{}"));
  auto canonical = file_system().get().canonical_path(file);
  ASSERT_TRUE(canonical);
  // The prefix turns off the usual path parsing, so the path helpers and read_file must be able to
  // take this form back, which the next lines check.
  EXPECT_EQ(canonical->rfind(R"(\\?\)", 0), 0u) << *canonical;
  EXPECT_EQ(path_file_name(*canonical), "glasses_imu_config.json");
  EXPECT_EQ(file_system().get().read_file(*canonical).value(), "{}");
}

TEST(WinFiles, RoundTripsThroughBackslashPathsInBinaryMode) {
  ScratchDir dir;
  std::string nested = dir.path() + R"(\skyloom\storage)";
  ASSERT_TRUE(file_system().get().create_directories(nested));
  std::string file = join_path(nested, "ar_space_display_setups.json");
  // The character after the folder is the separator that join_path chose.
  EXPECT_EQ(file.substr(nested.size(), 1), "\\");
  const std::string text = "{\n  \"setups\": {}\n}";
  ASSERT_TRUE(replace_file(file, text));
  ASSERT_TRUE(replace_file(file, text));  // over an existing file
  EXPECT_EQ(file_system().get().read_file(file).value(), text);
  // In text mode each of the two line feeds would be written as CR LF, and the file would be 2
  // bytes longer.
  EXPECT_EQ(file_system().get().metadata(file).value().size, text.size());
  EXPECT_EQ(path_file_stem(R"(C:\Program Files\Skyloom\skyloom_ui.exe)"), "skyloom_ui");
}

// Right for ASCII only: each byte becomes one wide character, so an "ü" in UTF-8 would turn into
// two. The scratch folder's path has to be plain ASCII for this.
std::wstring ascii_wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A replace over an existing file goes through ReplaceFileW: the file keeps its attributes (and
// its ACL), which a rename of the temporary file would drop.
TEST(WinFiles, ReplacingAnExistingFileKeepsItsAttributes) {
  ScratchDir dir;
  std::string file = dir / "glasses_imu_config.json";
  ASSERT_TRUE(replace_file(file, "old"));
  std::wstring wide = ascii_wide(file);
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(replace_file(file, "new content"));
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << std::hex << attributes;
  EXPECT_EQ(file_system().get().read_file(file).value(), "new content");
  EXPECT_EQ(file_system().get().list_directory(dir.path()).value(),
            std::vector<std::string>{"glasses_imu_config.json"});

  // A read-only file is not replaced: the save fails and leaves it whole.
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  auto refused = replace_file(file, "never");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.os_code, ERROR_ACCESS_DENIED) << refused.error().text();
  EXPECT_EQ(file_system().get().read_file(file).value(), "new content");
  EXPECT_EQ(file_system().get().list_directory(dir.path()).value(),
            std::vector<std::string>{"glasses_imu_config.json"});
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));  // for the clean-up
}

// What ReplaceFileW's documentation says each failure leaves.
TEST(WinFiles, NamesWhatAFailedReplaceLeaves) {
  const struct {
    int code;
    RenameFailure left;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, RenameFailure::Busy},
      {ERROR_ACCESS_DENIED, RenameFailure::Busy},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, RenameFailure::Busy},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT, RenameFailure::NotMovedIn},
      {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, RenameFailure::NotMovedIn},
      {ERROR_DISK_FULL, RenameFailure::Refused},
      {ERROR_FILE_NOT_FOUND, RenameFailure::Refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_system().get().rename_failure(IoError::os(c.code)), c.left) << c.code;
  EXPECT_EQ(file_system().get().rename_failure(IoError::custom("x")), RenameFailure::Refused);
}

// The real file system, keeping the code of every rename that failed.
class RenameCodes final : public ForwardingFileSystem {
 public:
  RenameCodes() { file_system().install(this); }
  ~RenameCodes() override { file_system().install(nullptr); }
  tl::expected<void, IoError> rename_over(const std::string& from, const std::string& to) override {
    auto renamed = inner().rename_over(from, to);
    if (!renamed) codes.push_back(renamed.error().os_code.value_or(-1));
    return renamed;
  }
  std::vector<int> codes;
};

// Another program (a scanner, say) holds the file without letting it be replaced, and lets go
// a moment later: the save waits for it.
TEST(WinFiles, AReplaceBlockedForAMomentByAnotherHandleIsTriedAgain) {
  ScratchDir dir;
  std::string file = dir / "glasses_imu_config.json";
  ASSERT_TRUE(replace_file(file, "old"));
  std::wstring wide = ascii_wide(file);
  HANDLE held = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    std::this_thread::sleep_for(kReplaceRetryPause * 2);
    ::CloseHandle(held);
  });
  RenameCodes codes;
  auto saved = replace_file(file, "new");
  release.join();
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_FALSE(codes.codes.empty());  // it was blocked at first
  for (int code : codes.codes)
    EXPECT_EQ(file_system().get().rename_failure(IoError::os(code)), RenameFailure::Busy) << code;
  EXPECT_EQ(file_system().get().read_file(file).value(), "new");
  // None of our temporaries is left (wine's ReplaceFileW leaves empty files of its own).
  for (const std::string& name : file_system().get().list_directory(dir.path()).value())
    EXPECT_NE(name.rfind("glasses_imu_config.json.", 0), 0u) << name;
}

TEST(WinFiles, WritesInPlaceAndMovesOverAFile) {
  ScratchDir dir;
  std::string file = dir / "storage.yml", other = dir / "other.yml";
  ASSERT_TRUE(replace_file(file, "a longer old content"));
  std::wstring wide = ascii_wide(file);
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(file_system().get().write_in_place(file, "new"));
  EXPECT_EQ(file_system().get().read_file(file).value(), "new");
  EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  auto missing = file_system().get().write_in_place(dir / "missing.yml", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, WriteError::Step::Open);
  EXPECT_TRUE(file_system().get().is_not_found(missing.error().error));
  ASSERT_TRUE(file_system().get().create_directories(dir / "folder"));
  auto folder = file_system().get().write_in_place(dir / "folder", "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().step, WriteError::Step::Open);

  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(replace_file(other, "moved"));
  ASSERT_TRUE(file_system().get().move_over(other, file));
  EXPECT_EQ(file_system().get().read_file(file).value(), "moved");
  EXPECT_FALSE(file_system().get().metadata(other));
}

TEST(WinFiles, RefusesFoldersAndDevicesUnread) {
  ScratchDir dir;
  ASSERT_TRUE(file_system().get().create_directories(dir / "folder"));
  // NUL names a device in whatever folder it is used, so it is passed without one.
  for (std::string path : {dir / "folder", std::string("NUL")}) {
    auto read = file_system().get().read_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().refusal, Refusal::NotRegularFile) << path << ": " << read.error().text();
  }
}

TEST(WinFiles, NamesOsErrorsByTheirWin32Codes) {
  ScratchDir dir;
  auto missing = file_system().get().read_file(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, 2);  // ERROR_FILE_NOT_FOUND
  EXPECT_TRUE(file_system().get().is_not_found(missing.error()));
}

TEST(WinKnownFolders, NamesTheRoamingAndLocalFolders) {
  for (auto folder : {KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
    auto path = known_folders().get().path(folder);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->unicode);
    EXPECT_EQ(path->text.substr(1, 2), R"(:\)") << path->text;
    EXPECT_EQ(file_system().get().metadata(path->text).value().kind, FileKind::Directory);
    // Unverified, the same folder is named.
    auto unverified = known_folders().get().path(folder, FolderCheck::DontVerify);
    ASSERT_TRUE(unverified);
    EXPECT_EQ(unverified->text, path->text);
  }
  EXPECT_NE(known_folders().get().path(KnownFolder::RoamingAppData)->text,
            known_folders().get().path(KnownFolder::LocalAppData)->text);
}

TEST(WinProcess, NamesTheProgramAndThePipe) {
  // The first argument is the program itself, so its stem has to match the name of this test
  // executable.
  auto program = first_command_line_argument();
  ASSERT_TRUE(program);
  EXPECT_EQ(path_file_stem(*program), "platform_tests");
  // Pipe names live in a namespace of their own and not in a folder on disk; preparing the folder
  // must still report success.
  EXPECT_EQ(local_socket_path("skyloom.sock"), R"(\\.\pipe\skyloom.sock)");
  EXPECT_TRUE(prepare_socket_folder());
}

}  // namespace
}  // namespace platform
