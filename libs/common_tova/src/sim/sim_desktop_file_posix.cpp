/*
 * Keeps the simulated desktop in a JSON file that several processes can share. Each update takes
 * an exclusive lock, reads the file, lets a callback change the desktop and replaces the file if
 * the callback returns true. FileStore offers this as the platform's store, and it is installed
 * once, at load or at the first explicit call. System call failures end in a panic that names the
 * path.
 */
#include "common_tova/sim_desktop_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "platform/error.hpp"
#include "platform/os_error.hpp"

namespace tova {
namespace {

// Closes the descriptor, which also drops its lock.
class Fd {
 public:
  // Takes ownership of the descriptor. A negative one, from a failed open, is held but not closed.
  explicit Fd(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice and release the lock early.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it must be called directly after the failed call.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw platform::Panic(fmt::format("simulated desktop {}: cannot {}: {}", path, what,
                                    platform::os_error_text(errno)));
}

std::optional<std::string> read_all(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is an ordinary state and gives nullopt; an empty file gives an empty text,
    // which goes to the parser.
    if (errno == ENOENT) return std::nullopt;
    fail("open", path);
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read", path);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Writes beside the file and renames over it, so a reader never sees half a desktop.
void replace(const std::string& path, const std::string& text) {
  std::string temp = fmt::format("{}.tmp{}", path, ::getpid());
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("create", temp);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      // One call may write only part of the text, so the loop advances by what was taken.
      ssize_t n = ::write(fd.get(), p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write", temp);
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("replace", path);
}

class FileStore final : public platform::SimDesktopFile {
 public:
  void transact(const std::string& path,
                const std::function<bool(platform::SimDesktop&)>& call) override {
    update_sim_desktop_file(path, call);
  }
};

}  // namespace

// An exception from the callback or the parser leaves the file as it was, and the lock is released
// as the stack unwinds.
void update_sim_desktop_file(const std::string& path,
                             const std::function<bool(platform::SimDesktop&)>& change) {
  // The lock has its own file because replace puts a new file under the desktop's path. A lock on
  // the old one would not stop a process that opens the new one.
  std::string lock_path = path + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) fail("open", lock_path);
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) fail("lock", lock_path);

  // Without a file the callback starts from a default desktop.
  platform::SimDesktop desktop;
  if (auto text = read_all(path)) {
    auto read = sim_desktop_from_json(*text);
    if (!read) throw platform::Panic(fmt::format("simulated desktop {}: {}", path, read.error()));
    desktop = std::move(*read);
  }
  if (change(desktop)) replace(path, sim_desktop_to_json(desktop));
}

void use_sim_desktop_file() {
  // The static initializer runs once, even with concurrent callers, so repeated calls install
  // nothing new.
  static const bool installed = [] {
    static auto* const store = new FileStore();  // immortal: the facility keeps it
    platform::sim_desktop_file().install(store);
    return true;
  }();
  (void)installed;
}

namespace {
// Installed when the library is loaded as well, so that a facility call reached before any of
// the lookups (rendering_window_is_matches, the virtual-display worker) reads the file too.
[[maybe_unused]] const bool kInstalledAtLoad = (use_sim_desktop_file(), true);
}  // namespace

}  // namespace tova
