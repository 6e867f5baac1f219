#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "platform/command_line.hpp"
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
  EXPECT_EQ(canonical->rfind(R"(\\?\)", 0), 0u) << *canonical;
  EXPECT_EQ(path_file_name(*canonical), "glasses_imu_config.json");
  EXPECT_EQ(file_system().get().read_file(*canonical).value(), "{}");
}

TEST(WinFiles, RoundTripsThroughBackslashPathsInBinaryMode) {
  ScratchDir dir;
  std::string nested = dir.path() + R"(\skyloom\storage)";
  ASSERT_TRUE(file_system().get().create_directories(nested));
  std::string file = join_path(nested, "ar_space_display_setups.json");
  EXPECT_EQ(file.substr(nested.size(), 1), "\\");
  const std::string text = "{\n  \"setups\": {}\n}";
  ASSERT_TRUE(replace_file(file, text));
  ASSERT_TRUE(replace_file(file, text));  // over an existing file
  EXPECT_EQ(file_system().get().read_file(file).value(), text);
  EXPECT_EQ(file_system().get().metadata(file).value().size, text.size());
  EXPECT_EQ(path_file_stem(R"(C:\Program Files\Skyloom\skyloom_ui.exe)"), "skyloom_ui");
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
  }
  EXPECT_NE(known_folders().get().path(KnownFolder::RoamingAppData)->text,
            known_folders().get().path(KnownFolder::LocalAppData)->text);
}

TEST(WinProcess, NamesTheProgramAndThePipe) {
  auto program = first_command_line_argument();
  ASSERT_TRUE(program);
  EXPECT_EQ(path_file_stem(*program), "platform_tests");
  EXPECT_EQ(local_socket_path("skyloom.sock"), R"(\\.\pipe\skyloom.sock)");
  EXPECT_TRUE(prepare_socket_folder());
}

}  // namespace
}  // namespace platform
