#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/interrupted.hpp"

namespace platform {
namespace {

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;
  ~PosixFileLock() override { ::close(fd_); }  // drops the lock

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

tl::expected<std::unique_ptr<FileLock>, IoError> lock_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(IoError::custom("file name contained an unexpected NUL byte"));
  int fd =
      retry_on_interrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); });
  if (fd < 0) return tl::unexpected(IoError::os(errno));
  // flock, not fcntl locks: those belong to the process, so its threads would not exclude each
  // other, and closing any descriptor of the file would drop them.
  auto lock = std::make_unique<PosixFileLock>(fd);
  if (retry_on_interrupt([&] { return ::flock(lock->fd(), LOCK_EX); }) != 0)
    return tl::unexpected(IoError::os(errno));
  return lock;
}

}  // namespace platform
