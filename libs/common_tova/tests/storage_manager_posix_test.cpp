/*
 * Checks the socket cleanup, the rules for the per-user socket folder, and the loading and saving
 * of storage files, all on real files in scratch folders. The socket cases choose the folder
 * through SKYLOOM_SOCKET_DIR and may change it midway, because the path is worked out again at
 * every call. Most storage cases use PosixStorage, which points the known folders at the scratch
 * folder and captures the printed lines, so exact output and exact folder content can be compared.
 * The last case goes through the environment instead.
 */
#include "common_tova/storage_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "platform/socket_folder.hpp"
#include "test_support.hpp"

namespace tova {
namespace {

using testing_support::CapturingConsole;
using testing_support::FakeKnownFolders;
using testing_support::read_text;
using testing_support::ScratchDir;

// Each case runs in a process of its own here, so the environment is the test's to change.

// A Unix-domain socket file left behind, as by a server that died without cleaning up.
void leave_stale_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that one zero byte of the cleared address remains as the terminator: with
  // the 108 bytes of sun_path on Linux, the longest path that fits is 107.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  // bind creates the socket file, and closing the descriptor does not remove it; that is what
  // makes it stale.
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

  // The folder has to exist before leave_stale_socket can bind a file in it.
  ASSERT_TRUE(platform::prepare_socket_folder());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  leave_stale_socket(socket_path());
  EXPECT_TRUE(reset_socket());
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Removed stale socket at " + socket_path()});
  EXPECT_NE(::stat(socket_path().c_str(), &st), 0);

  // A directory now stands where the socket was. The lookup finds it and the folder check passes,
  // so the failure comes from remove_file itself and carries a system error code.
  ASSERT_TRUE(platform::file_system().get().create_directories(socket_path()));
  auto blocked = reset_socket();  // a folder cannot be removed as a file
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().os_code);
}

TEST(ResetSocket, RemovesNothingThroughAFolderThatIsALink) {
  ScratchDir dir;
  std::string target = dir / "elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  // Bound through the real folder, then looked up through the link: the socket is found, and
  // reset_socket must stop at the folder check before it removes anything. The target has mode
  // 0700, so the link is the only reason to refuse.
  leave_stale_socket(target + "/skyloom.sock");
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  setenv("SKYLOOM_SOCKET_DIR", link.c_str(), 1);
  CapturingConsole console;
  auto reset = reset_socket();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().text(), link + " is not a folder");
  EXPECT_TRUE(console.lines().empty());
  struct stat st {};
  EXPECT_EQ(::lstat((target + "/skyloom.sock").c_str(), &st), 0);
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
  // The target is still open to others, yet the expected text names the link: being a link is
  // reported ahead of the mode.
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  setenv("SKYLOOM_SOCKET_DIR", link.c_str(), 1);
  EXPECT_EQ(platform::prepare_socket_folder().error().text(), link + " is not a folder");

  // Without the override the folder is `skyloom` below XDG_RUNTIME_DIR, which
  // prepare_socket_folder has to create here.
  unsetenv("SKYLOOM_SOCKET_DIR");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(socket_path(), dir.path() + "/skyloom/skyloom.sock");
  EXPECT_TRUE(platform::prepare_socket_folder());
}

TEST(SocketFolder, RefusesALinkInEverySpelling) {
  ScratchDir dir;
  std::string target = dir / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);  // private: only the link makes it wrong
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A trailing slash or "/." makes even lstat follow a link, so a check on the raw text would see
  // the private target and accept it. The expected texts show each spelling reduced first:
  // <dir>/target/../link/ becomes <dir>/link.
  for (std::string spelling : {link, link + "/", link + "//", link + "/.", link + "/./",
                               link + "/././/", dir / "target/../link/", dir.path() + "//link/"}) {
    setenv("SKYLOOM_SOCKET_DIR", spelling.c_str(), 1);
    auto prepared = platform::prepare_socket_folder();
    ASSERT_FALSE(prepared) << spelling;
    EXPECT_EQ(prepared.error().text(), link + " is not a folder") << spelling;
    EXPECT_EQ(socket_path(), link + "/skyloom.sock") << spelling;
  }
  // The folder itself, spelled with slashes and dots, is fine and names one socket path.
  for (std::string spelling : {target + "/", target + "/.", dir.path() + "/./target//"}) {
    setenv("SKYLOOM_SOCKET_DIR", spelling.c_str(), 1);
    EXPECT_TRUE(platform::prepare_socket_folder()) << spelling;
    EXPECT_EQ(socket_path(), target + "/skyloom.sock") << spelling;
  }
}

// Known folders in a scratch folder and the printed lines, for the storage file cases below.
struct PosixStorage {
  // Declared first because the fake folders are built from it; members are destroyed in reverse
  // order, so the scratch folder also goes last.
  ScratchDir dir;
  FakeKnownFolders folders{dir};
  CapturingConsole console;
  std::string storage() const { return folders.roaming() + "/skyloom/storage"; }
  std::string imu_file() const { return storage() + "/glasses_imu_config.json"; }
  // Sorted, since a directory listing has no fixed order and the caller compares the whole list.
  std::vector<std::string> names() const {
    auto names = platform::file_system().get().list_directory(storage());
    EXPECT_TRUE(names);
    std::sort(names->begin(), names->end());
    return *names;
  }
};

TEST(StorageManager, SomethingOtherThanAFileIsRebuiltWithoutBeingRead) {
  const struct {
    std::string_view what;
    std::function<void(const std::string&)> make;
    std::string_view failure;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
      {"a file over 64 MiB",
       [](const std::string& p) {
         int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         ASSERT_GE(fd, 0);
         // 64 << 20 is 67108864, the limit named in the expected message; the file is a single
         // byte longer.
         ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);  // sparse
         ::close(fd);
       },
       "file is larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so neither files nor printed lines carry over.
    PosixStorage s;
    ASSERT_TRUE(platform::file_system().get().create_directories(s.storage()));
    c.make(s.imu_file());
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends.
    // The load therefore runs on another thread and has to be ready within twenty seconds.
    auto loaded = std::async(std::launch::async, [] { return ImuConfigPersistent::create(); });
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
    EXPECT_EQ(loaded.get().get_config_value(), imu_config_default()) << c.what;
    // One failure line, one deletion line, and nothing from the rebuild, which succeeds.
    EXPECT_EQ(s.console.lines(),
              (std::vector<std::string>{"Failed to load persistent data: " + std::string(c.failure),
                                        "Deleted Persistent file: " + s.imu_file()}))
        << c.what;
    struct stat st {};
    // lstat does not follow links, so a link left in place would show up as a link.
    ASSERT_EQ(::lstat(s.imu_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    // Changing the default configuration or its JSON form changes this size.
    EXPECT_EQ(st.st_size, 365) << c.what;  // the default
  }
}

// Saves as fast as it can, alternating two values, until it is killed.
[[noreturn]] void save_until_killed() {
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  ImuConfig a = imu_config_default(), b = imu_config_default();
  b.yaw.sensitivity = 3.5f;
  b.roll.source = std::string(5000, 's');  // a longer file: more time mid-write
  // Saves b at i = 0, a at i = 1, and so on. Short and long contents alternate, so a file
  // overwritten in place and cut off midway would not parse.
  for (uint64_t i = 0;; ++i) imu.save_config_value(i % 2 ? a : b);
}

TEST(StorageManager, KilledSavesLeaveAWholeFileAndTheNextLoadSweepsTheirTemporaries) {
  PosixStorage s;
  (void)ImuConfigPersistent::create();  // the file is there before the first kill
  // A fixed seed gives the same series of delays in every run; only the scheduling varies.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    // The child inherits the fake folders with the rest of the memory and so writes the same file
    // as the parent reads. It never returns from save_until_killed, and SIGKILL runs no
    // destructors, so it cannot clean up the shared scratch folder.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_until_killed();
    // Between 2000 and 21999 microseconds, so the kills land at different points of starting and
    // saving; a draw of 41000 gives 2000 + 1000 = 3000.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if the child ended by itself, in which case the round would not have interrupted a
    // save.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Old or new content, whole: it reads back as an ImuConfig.
    auto value = json::from_text<ImuConfig>(read_text(s.imu_file()));
    ASSERT_TRUE(value) << "round " << round << ": " << value.error().text();
  }
  EXPECT_TRUE(s.console.lines().empty());

  // A killed writer's temporaries stay until they are ten minutes old: a younger one may be a
  // live writer's. Age what the kills left, add one young one, and load.
  std::vector<std::string> left;
  for (const std::string& name : s.names())
    if (name != "glasses_imu_config.json") left.push_back(name);
  // Eleven minutes back, just past the ten-minute limit. This must happen before the load below,
  // which does the sweeping.
  const timespec old_times[2] = {{::time(nullptr) - 11 * 60, 0}, {::time(nullptr) - 11 * 60, 0}};
  for (const std::string& name : left)
    ASSERT_EQ(::utimensat(AT_FDCWD, (s.storage() + "/" + name).c_str(), old_times, 0), 0);
  const std::string young = "glasses_imu_config.json.4242-00ff.tmp";
  // Its modification time is now, so the load has to leave it alone although it is not whole JSON.
  ASSERT_TRUE(platform::file_system().get().write_new_file(s.storage() + "/" + young, "{"));

  ImuConfigPersistent loaded = ImuConfigPersistent::create();
  // The last completed save may be either of the two values, so the test does not ask for a
  // particular one.
  EXPECT_NE(loaded.get_config_value().yaw.sensitivity, 0.0f);
  EXPECT_EQ(s.names(), (std::vector<std::string>{"glasses_imu_config.json", young}))
      << left.size() << " left by the kills";
  EXPECT_TRUE(s.console.lines().empty());
}

TEST(StorageManager, UsesTheRoamingFolderOfTheEnvironment) {
  ScratchDir dir;
  // No fake known folders here: the real lookup has to pick up the variable.
  setenv("SKYLOOM_ROAMING_APPDATA", dir.path().c_str(), 1);
  EXPECT_EQ(base_storage_directory(), dir.path() + "/skyloom/storage");
  ImuConfigPersistent imu = ImuConfigPersistent::create();
  EXPECT_TRUE(platform::file_system().get().metadata(dir.path() +
                                                     "/skyloom/storage/glasses_imu_config.json"));
  // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so the path is not
  // Unicode and base_storage_directory panics.
  setenv("SKYLOOM_ROAMING_APPDATA", "/bad\xC3", 1);
  EXPECT_THROW(base_storage_directory(), platform::Panic);
}

}  // namespace
}  // namespace tova
