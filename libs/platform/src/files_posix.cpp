#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/interrupted.hpp"

namespace platform {
namespace {

tl::unexpected<IoError> os_failure() { return tl::unexpected(IoError::os(errno)); }

tl::unexpected<WriteError> failed_at(WriteError::Step step, IoError error) {
  return tl::unexpected(WriteError{step, std::move(error)});
}

// Why a file of this kind and size is not read, if it is not.
std::optional<IoError> refusal_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return IoError::refused(Refusal::NotRegularFile, EISDIR);
  if (!S_ISREG(st.st_mode)) return IoError::refused(Refusal::NotRegularFile);
  if (static_cast<uint64_t>(st.st_size) > kMaxReadFileBytes)
    return IoError::refused(Refusal::TooLarge);
  return std::nullopt;
}

// The system calls take C strings: a path with a NUL byte in it would name another file.
#define SKY_CHECK_PATH(path) \
  if ((path).find('\0') != std::string::npos) return tl::unexpected(nul_in_path())

IoError nul_in_path() { return IoError::custom("file name contained an unexpected NUL byte"); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the failure (a delayed write error surfaces here).
  bool close() {
    if (fd_ < 0) return true;
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

[[nodiscard]] tl::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = retry_on_interrupt([&] { return ::write(fd, p, left); });
    if (n < 0) return os_failure();
    if (n == 0) return tl::unexpected(IoError::custom("failed to write whole buffer"));
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  tl::expected<void, IoError> append(std::string_view bytes) override {
    return write_all(fd_.get(), bytes);
  }

 private:
  Fd fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  tl::expected<FileInfo, IoError> metadata(const std::string& path) override {
    SKY_CHECK_PATH(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_failure();
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)   ? FileKind::File
                : S_ISDIR(st.st_mode) ? FileKind::Directory
                                      : FileKind::Other;
    info.size = static_cast<uint64_t>(st.st_size);
    info.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return info;
  }

  bool is_not_found(const IoError& error) override {
    return error.os_code && (*error.os_code == ENOENT || *error.os_code == ENOTDIR);
  }

  bool is_already_exists(const IoError& error) override {
    return error.os_code && *error.os_code == EEXIST;
  }

  bool is_permission_denied(const IoError& error) override {
    return error.os_code && (*error.os_code == EACCES || *error.os_code == EPERM);
  }

  tl::expected<std::string, IoError> read_file(const std::string& path) override {
    SKY_CHECK_PATH(path);
    // A look before opening keeps devices from being opened at all; the check on the open
    // descriptor closes the gap in which the path could be swapped. O_NONBLOCK: opening a FIFO
    // would otherwise wait for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_failure();
    if (auto refused = refusal_of(st)) return tl::unexpected(std::move(*refused));
    Fd fd(retry_on_interrupt(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (fd.get() < 0) return os_failure();
    if (::fstat(fd.get(), &st) != 0) return os_failure();
    if (auto refused = refusal_of(st)) return tl::unexpected(std::move(*refused));
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
      ssize_t n = retry_on_interrupt([&] { return ::read(fd.get(), buf, sizeof buf); });
      if (n < 0) return os_failure();
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > kMaxReadFileBytes)  // grew while read, or reports no size (/proc)
        return tl::unexpected(IoError::refused(Refusal::TooLarge));
    }
    return out;
  }

  tl::expected<void, WriteError> write_new_file(const std::string& path,
                                                std::string_view bytes) override {
    if (path.find('\0') != std::string::npos)
      return failed_at(WriteError::Step::Open, nul_in_path());
    Fd fd(retry_on_interrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
    if (fd.get() < 0) return failed_at(WriteError::Step::Open, IoError::os(errno));
    // From here on the file is ours; a failure removes it again.
    auto fail = [&](IoError error) {
      fd.close();
      ::unlink(path.c_str());
      return failed_at(WriteError::Step::Write, std::move(error));
    };
    if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
    if (retry_on_interrupt([&] { return ::fsync(fd.get()); }) != 0) return fail(IoError::os(errno));
    if (!fd.close()) return fail(IoError::os(errno));
    return {};
  }

  tl::expected<void, WriteError> write_in_place(const std::string& path,
                                                std::string_view bytes) override {
    if (path.find('\0') != std::string::npos)
      return failed_at(WriteError::Step::Open, nul_in_path());
    // Not truncated by the open: only once it is known to be a regular file. O_NONBLOCK keeps a
    // FIFO from blocking the open.
    Fd fd(retry_on_interrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (fd.get() < 0) return failed_at(WriteError::Step::Open, IoError::os(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed_at(WriteError::Step::Open, IoError::os(errno));
    if (!S_ISREG(st.st_mode))
      return failed_at(WriteError::Step::Open, IoError::refused(Refusal::NotRegularFile));
    if (retry_on_interrupt([&] { return ::ftruncate(fd.get(), 0); }) != 0)
      return failed_at(WriteError::Step::Write, IoError::os(errno));
    if (auto written = write_all(fd.get(), bytes); !written)
      return failed_at(WriteError::Step::Write, written.error());
    if (retry_on_interrupt([&] { return ::fsync(fd.get()); }) != 0 || !fd.close())
      return failed_at(WriteError::Step::Write, IoError::os(errno));
    return {};
  }

  tl::expected<void, IoError> rename_over(const std::string& from, const std::string& to) override {
    SKY_CHECK_PATH(from);
    SKY_CHECK_PATH(to);
    // rename() gives `to` the inode of `from`, with the mode `from` was made with: take the
    // replaced file's mode first, or a private file would become readable to others.
    struct stat st {};
    if (::stat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::chmod(from.c_str(), st.st_mode & 0777) != 0)
      return os_failure();
    if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
    return {};
  }

  // rename() is one step: a failure leaves both files as they were.
  RenameFailure rename_failure(const IoError&) override { return RenameFailure::Refused; }

  tl::expected<void, IoError> move_over(const std::string& from, const std::string& to) override {
    SKY_CHECK_PATH(from);
    SKY_CHECK_PATH(to);
    if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
    return {};
  }

  tl::expected<void, IoError> remove_file(const std::string& path) override {
    SKY_CHECK_PATH(path);
    if (::unlink(path.c_str()) != 0) return os_failure();
    return {};
  }

  tl::expected<void, IoError> create_directories(const std::string& path) override {
    SKY_CHECK_PATH(path);
    // Each prefix that ends before a separator, then the whole path.
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      if (path[i - 1] == '/') continue;  // doubled separators
      std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0777) == 0) continue;
      int error = errno;
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return tl::unexpected(IoError::os(error));
    }
    return {};
  }

  tl::expected<std::vector<std::string>, IoError> list_directory(const std::string& path) override {
    SKY_CHECK_PATH(path);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return os_failure();
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) return tl::unexpected(IoError::os(error));
    return names;
  }

  tl::expected<std::unique_ptr<AppendFile>, IoError> open_append(const std::string& path) override {
    SKY_CHECK_PATH(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return os_failure();
    return std::make_unique<PosixAppendFile>(fd);
  }

  std::optional<std::string> canonical_path(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
  }
};

}  // namespace

FacilitySlot<FileSystem>& file_system() {
  static auto* const slot = new FacilitySlot<FileSystem>(*new PosixFileSystem());
  return *slot;
}

bool is_path_separator(char c) { return c == '/'; }

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

void write_standard_error(std::string_view bytes) { (void)write_all(2, bytes); }

}  // namespace platform
