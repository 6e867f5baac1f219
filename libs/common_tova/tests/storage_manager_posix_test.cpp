#include "common_tova/storage_manager.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/socket_folder.hpp"
#include "test_support.hpp"

namespace tova {
namespace {

using testing_support::CapturingConsole;
using testing_support::ScratchDir;

// Each case runs in a process of its own here, so the environment is the test's to change.

// A Unix-domain socket file left behind, as by a server that died without cleaning up.
void leave_stale_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

TEST(ResetSocket, RemovesAStaleSocketInThePerUserFolder) {
  ScratchDir dir;
  std::string folder = dir / "sock";
  setenv("SKYLOOM_SOCKET_DIR", folder.c_str(), 1);
  CapturingConsole console;
  EXPECT_EQ(socket_name(), folder + "/skyloom.sock");
  EXPECT_EQ(socket_path(), socket_name());

  EXPECT_TRUE(reset_socket());  // neither folder nor socket yet
  EXPECT_TRUE(console.lines().empty());

  ASSERT_TRUE(platform::prepare_socket_folder());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  leave_stale_socket(socket_path());
  EXPECT_TRUE(reset_socket());
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Removed stale socket at " + socket_path()});
  EXPECT_NE(::stat(socket_path().c_str(), &st), 0);

  ASSERT_TRUE(platform::file_system().get().create_directories(socket_path()));
  auto blocked = reset_socket();  // a folder cannot be removed as a file
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().os_code);
}

TEST(SocketFolder, RefusesAFolderOthersMayEnter) {
  ScratchDir dir;
  std::string folder = dir / "open";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ::chmod(folder.c_str(), 0755);  // whatever the umask
  setenv("SKYLOOM_SOCKET_DIR", folder.c_str(), 1);
  auto prepared = platform::prepare_socket_folder();
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text(), folder + " is open to other users");

  std::string link = dir / "link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  setenv("SKYLOOM_SOCKET_DIR", link.c_str(), 1);
  EXPECT_EQ(platform::prepare_socket_folder().error().text(), link + " is not a folder");

  unsetenv("SKYLOOM_SOCKET_DIR");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(socket_path(), dir.path() + "/skyloom/skyloom.sock");
  EXPECT_TRUE(platform::prepare_socket_folder());
}

TEST(StorageManager, UsesTheRoamingFolderOfTheEnvironment) {
  ScratchDir dir;
  setenv("SKYLOOM_ROAMING_APPDATA", dir.path().c_str(), 1);
  EXPECT_EQ(base_storage_directory(), dir.path() + "/skyloom/storage");
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  EXPECT_TRUE(platform::file_system().get().metadata(dir.path() +
                                                     "/skyloom/storage/glasses_imu_config.json"));
  setenv("SKYLOOM_ROAMING_APPDATA", "/bad\xC3", 1);
  EXPECT_THROW(base_storage_directory(), platform::Panic);
}

}  // namespace
}  // namespace tova
