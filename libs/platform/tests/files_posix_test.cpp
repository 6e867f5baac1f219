#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>

#include <gtest/gtest.h>

#include "platform/testing/scratch_dir.hpp"

namespace platform {
namespace {

using testing_support::ScratchDir;

FileSystem& fs() { return file_system().get(); }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PosixReplaceFile, KeepsTheModeOfTheFileItReplaces) {
  ScratchDir dir;
  std::string file = dir / "glasses_imu_config.json";
  ASSERT_TRUE(replace_file(file, "first"));
  for (mode_t mode : {0600, 0640, 0604}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_TRUE(replace_file(file, "next"));
    EXPECT_EQ(mode_of(file), mode);
    EXPECT_EQ(fs().read_file(file).value(), "next");
  }
}

// The kernel's own failure in the middle of a write: a file size limit stops it with EFBIG
// after the first block.
TEST(PosixReplaceFile, ARealFailureMidWriteRemovesThePartialTemporaryFile) {
  ScratchDir dir;
  std::string file = dir / "state.json";
  ASSERT_TRUE(replace_file(file, "old"));
  std::signal(SIGXFSZ, SIG_IGN);  // the limit then fails the write instead of killing us
  rlimit limit{4096, 4096};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto result = replace_file(file, std::string(100000, 'x'));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().error.os_code, EFBIG);
  EXPECT_EQ(fs().read_file(file).value(), "old");
  EXPECT_EQ(fs().list_directory(dir.path()).value(), std::vector<std::string>{"state.json"});
}

// The kernel's own refusal, in a child that drops from root to another user: a folder of root's
// takes no new file from it, so a file it may write is written in place, and one it may not
// write stays as it was.
TEST(PosixReplaceFile, AFolderThatTakesNoNewFileHasAWritableFileWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  ScratchDir dir;
  std::string folder = dir / "config";
  std::string writable = folder + "/storage.yml", locked = folder + "/settings.json";
  ASSERT_TRUE(fs().create_directories(folder));
  ASSERT_TRUE(replace_file(writable, "old"));
  ASSERT_TRUE(replace_file(locked, "old"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0644), 0);
  constexpr uid_t kNobody = 65534;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // no gtest here: the child answers by its exit status
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    if (!replace_file(writable, "new content")) ::_exit(11);
    auto refused = replace_file(locked, "never");
    if (refused || refused.error().step != WriteError::Step::Open ||
        refused.error().error.os_code != EACCES)
      ::_exit(12);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs().read_file(writable).value(), "new content");
  EXPECT_EQ(mode_of(writable), 0666);
  EXPECT_EQ(fs().read_file(locked).value(), "old");
  auto names = fs().list_directory(folder).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "storage.yml"}));
}

TEST(PosixReadFile, RefusesWhatIsNoRegularFileWithoutReadingIt) {
  ScratchDir dir;
  std::string fifo = dir / "fifo", zero = dir / "zero", folder = dir / "folder";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_TRUE(fs().create_directories(folder));
  // A blocked open would hang the test: run the reads aside and give them a while.
  auto reads = std::async(std::launch::async, [&] {
    return std::vector{fs().read_file(fifo), fs().read_file(zero), fs().read_file(folder)};
  });
  ASSERT_EQ(reads.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto results = reads.get();
  for (const auto& read : results) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().refusal, Refusal::NotRegularFile) << read.error().text();
  }
  EXPECT_EQ(results[0].error().text(), "not a regular file");
  EXPECT_EQ(results[2].error().os_code, EISDIR);  // a folder keeps the system's own text

  // A link to a regular file is read like the file.
  ASSERT_TRUE(replace_file(dir / "real.json", "{}"));
  ASSERT_EQ(::symlink((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);
  EXPECT_EQ(fs().read_file(dir / "link.json").value(), "{}");
}

TEST(PosixReadFile, RefusesAFileLargerThanTheLimitUnread) {
  ScratchDir dir;
  std::string big = dir / "big.json", edge = dir / "edge.json";
  for (auto [path, size] : {std::pair{big, kMaxReadFileBytes + 1}, {edge, kMaxReadFileBytes}}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no disk used
    ::close(fd);
  }
  auto read = fs().read_file(big);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().refusal, Refusal::TooLarge);
  EXPECT_EQ(read.error().text(), "file is larger than 67108864 bytes");
  EXPECT_EQ(fs().read_file(edge).value().size(), kMaxReadFileBytes);
}

}  // namespace
}  // namespace platform
