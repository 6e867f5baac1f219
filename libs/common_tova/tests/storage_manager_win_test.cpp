#include "common_tova/storage_manager.hpp"

#include <gtest/gtest.h>

#include "platform/known_folders.hpp"
#include "test_support.hpp"

namespace tova {
namespace {

using testing_support::CapturingConsole;
using testing_support::FakeKnownFolders;
using testing_support::ScratchDir;

TEST(WinStorageManager, NamesThePipeAndResetsNothingWithoutOne) {
  CapturingConsole console;
  EXPECT_EQ(socket_path(), R"(\\.\pipe\skyloom.sock)");
  EXPECT_EQ(socket_name(), socket_path());
  EXPECT_TRUE(reset_socket());
  EXPECT_TRUE(console.lines().empty());
}

TEST(WinStorageManager, StorageFolderLiesInTheRoamingFolder) {
  auto roaming = platform::known_folders().get().path(platform::KnownFolder::RoamingAppData);
  ASSERT_TRUE(roaming);
  EXPECT_EQ(base_storage_directory(), roaming->text + R"(\skyloom\storage)");
  EXPECT_EQ(stored_file_path(""), roaming->text + R"(\skyloom\storage\.json)");
}

TEST(WinStorageManager, SavesAndLoadsThroughTheWin32Files) {
  ScratchDir dir;
  FakeKnownFolders folders(dir);
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  ImuConfig changed = imu_config_default();
  changed.yaw.offset = -0.25f;
  imu.save_config_value(changed);
  EXPECT_EQ(ImuConfigPersistent::create().get_config_value(), changed);
}

}  // namespace
}  // namespace tova
