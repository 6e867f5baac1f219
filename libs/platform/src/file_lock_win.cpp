#include "platform/file_lock.hpp"

#include "win/win32.hpp"

namespace platform {
namespace {

class WinFileLock final : public FileLock {
 public:
  explicit WinFileLock(HANDLE file) : file_(file) {}
  HANDLE file() const { return file_.get(); }

 private:
  win::UniqueHandle<> file_;  // closing it drops the lock
};

}  // namespace

tl::expected<std::unique_ptr<FileLock>, IoError> lock_file(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(IoError::custom("file name contained an unexpected NUL byte"));
  auto wide = to_wide(path);
  if (!wide) return tl::unexpected(IoError::custom("path is not valid UTF-8"));
  // Others may open, rename or delete the file meanwhile; only the lock excludes.
  HANDLE file = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(IoError::os(::GetLastError()));
  auto lock = std::make_unique<WinFileLock>(file);
  OVERLAPPED from_start{};  // the whole file, from offset 0; without a flag the call waits
  if (!::LockFileEx(lock->file(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from_start))
    return tl::unexpected(IoError::os(::GetLastError()));
  return lock;
}

}  // namespace platform
