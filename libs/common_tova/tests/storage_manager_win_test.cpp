#include "common_tova/storage_manager.hpp"

#include <windows.h>

#include <future>
#include <thread>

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

// Probing the path of a live pipe would connect to its server as a client.
TEST(WinStorageManager, ResetNeverOpensALivePipe) {
  HANDLE pipe = ::CreateNamedPipeW(LR"(\\.\pipe\skyloom.sock)", PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
  CapturingConsole console;
  EXPECT_TRUE(reset_socket());
  EXPECT_TRUE(console.lines().empty());
  EXPECT_FALSE(::ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));  // nobody came
  ::CloseHandle(pipe);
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

// A file held open without sharing, as a scanner or a sync client holds one for a moment: the
// load fails with a sharing violation, keeps the file and reads it once more.
TEST(WinStorageManager, AFileHeldOpenForAMomentIsKeptAndReadOnceMore) {
  ScratchDir dir;
  FakeKnownFolders folders(dir);
  CapturingConsole console;
  ImuConfig saved = imu_config_default();
  saved.roll.invert = true;
  ImuConfigPersistent::create().save_config_value(saved);
  std::string file = stored_file_path("glasses_imu_config");
  std::wstring wide(file.begin(), file.end());  // the scratch folder's path is ASCII

  auto hold = [&] {
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  };
  HANDLE held = hold();
  auto loading = std::async(std::launch::async, [] { return ImuConfigPersistent::create(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ::CloseHandle(held);
  EXPECT_EQ(loading.get().get_config_value(), saved);

  held = hold();  // held for good: the call panics, the file stays
  try {
    ImuConfigPersistent::create();
    ADD_FAILURE() << "no panic";
  } catch (const platform::Panic& panic) {
    EXPECT_EQ(panic.message().rfind("failed to initialize persistent data: Filesystem(Os { code: " +
                                        std::to_string(ERROR_SHARING_VIOLATION) + ", ",
                                    0),
              0u)
        << panic.message();
  }
  ::CloseHandle(held);
  EXPECT_TRUE(console.lines().empty());
  EXPECT_EQ(ImuConfigPersistent::create().get_config_value(), saved);
}

}  // namespace
}  // namespace tova
