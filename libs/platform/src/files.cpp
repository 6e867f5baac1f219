#include "platform/files.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace platform {
namespace {

// One mutex per path text, made on first use and kept for the life of the process.
class PathLocks {
 public:
  std::mutex& of(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
  }

 private:
  std::mutex mutex_;  // guards locks_
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
  static auto* const locks = new PathLocks();  // outlives exit(): writers may still run
  return *locks;
}

std::string escape_debug(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

IoError IoError::os(int code) {
  std::string text = os_error_text(code);
  std::string suffix = fmt::format(" (os error {})", code);
  if (text.size() >= suffix.size() &&
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
    text.resize(text.size() - suffix.size());
  return IoError{code, std::move(text)};
}

IoError IoError::custom(std::string message) { return IoError{std::nullopt, std::move(message)}; }

std::string IoError::text() const {
  if (os_code) return fmt::format("{} (os error {})", message, *os_code);
  return message;
}

std::string IoError::debug_text() const {
  if (os_code)
    return fmt::format("Os {{ code: {}, message: \"{}\" }}", *os_code, escape_debug(message));
  return fmt::format("Custom {{ message: \"{}\" }}", escape_debug(message));
}

IoError IoError::refused(Refusal why, std::optional<int> os_code) {
  IoError error = os_code ? os(*os_code)
                  : why == Refusal::TooLarge
                      ? custom(fmt::format("file is larger than {} bytes", kMaxReadFileBytes))
                      : custom("not a regular file");
  error.refusal = why;
  return error;
}

namespace {

uint64_t mix(uint64_t x) {  // splitmix64's finaliser: a bijection that scatters a counter
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A name part that no other process and no other call of this one hands out: the pid, then 64
// bits drawn from a per-process random seed and a counter. Collisions are still handled (the
// file is created exclusively); this only makes them rare.
std::string temporary_token() {
  static const uint64_t seed = [] {
    uint64_t s =
        mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) ^
        mix(current_process_id());
    try {
      std::random_device device;  // may fail, e.g. without a free file descriptor
      s ^= (uint64_t{device()} << 32) | device();
    } catch (...) {
    }
    return s;
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{}-{:016x}", current_process_id(), mix(seed ^ mix(n)));
}

// "<pid>-<hex>" as temporary_token() makes it (earlier versions used a decimal counter).
bool is_temporary_token(std::string_view token) {
  size_t dash = token.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == token.size()) return false;
  for (size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    bool digit = c >= '0' && c <= '9';
    if (i < dash ? !digit : i > dash && !digit && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

constexpr int kTemporaryNameAttempts = 8;

}  // namespace

namespace {

bool is_directory(FileSystem& fs, const std::string& path) {
  auto info = fs.metadata(path);
  return info && info->kind == FileKind::Directory;
}

// Makes the temporary file beside `path` and writes the bytes into it; its name in `temp`.
tl::expected<void, WriteError> write_temporary(FileSystem& fs, const std::string& path,
                                               std::string_view bytes, std::string& temp) {
  for (int attempt = 1;; ++attempt) {
    temp = fmt::format("{}.{}.tmp", path, temporary_token());
    auto written = fs.write_new_file(temp, bytes);
    if (written) return {};
    // A taken name belongs to someone else: leave it and draw another. Any other failure left
    // nothing behind (write_new_file removes what it made).
    const WriteError& e = written.error();
    if (e.step != WriteError::Step::Open || !fs.is_already_exists(e.error) ||
        attempt == kTemporaryNameAttempts)
      return written;
  }
}

// After a rename that took the file away without moving the temporary in: the temporary is
// whole, so it goes into the free name by a plain move. When that fails as well, it is kept
// unless the file is there: it may hold the only whole copy.
tl::expected<void, WriteError> move_in(FileSystem& fs, const std::string& temp,
                                       const std::string& path, IoError failure) {
  if (fs.move_over(temp, path)) return {};
  auto info = fs.metadata(path);
  if (info && info->kind == FileKind::File) (void)fs.remove_file(temp);
  return tl::unexpected(WriteError{WriteError::Step::Write, std::move(failure)});
}

}  // namespace

tl::expected<void, WriteError> replace_file(const std::string& path, std::string_view bytes) {
  FileSystem& fs = file_system().get();
  std::lock_guard lock(path_locks().of(path));
  std::string temp;
  if (auto written = write_temporary(fs, path, bytes, temp); !written) {
    const WriteError& e = written.error();
    // The folder takes no new file; the file itself may still be writable.
    if (e.step == WriteError::Step::Open && fs.is_permission_denied(e.error)) {
      auto in_place = fs.write_in_place(path, bytes);
      if (in_place || in_place.error().step == WriteError::Step::Write) return in_place;
    }
    return written;
  }
  for (int retry = 0;; ++retry) {
    auto renamed = fs.rename_over(temp, path);
    if (renamed) return {};
    RenameFailure left = fs.rename_failure(renamed.error());
    if (left == RenameFailure::NotMovedIn) return move_in(fs, temp, path, renamed.error());
    // A folder in the file's place is no passing state, and the file cannot be opened.
    bool folder = is_directory(fs, path);
    if (left == RenameFailure::Busy && !folder && retry < kReplaceRetries) {
      std::this_thread::sleep_for(kReplaceRetryPause * (retry + 1));
      continue;
    }
    (void)fs.remove_file(temp);  // complete and ours; the file is as it was, whole
    return tl::unexpected(WriteError{folder ? WriteError::Step::Open : WriteError::Step::Write,
                                     std::move(renamed.error())});
  }
}

size_t remove_stale_replacements(const std::string& path, std::chrono::system_clock::duration age) {
  FileSystem& fs = file_system().get();
  std::string folder(path_parent(path));
  std::string_view file = path_file_name(path);
  if (file.empty()) return 0;
  if (auto target = fs.metadata(path); !target || target->kind != FileKind::File) return 0;
  auto names = fs.list_directory(folder.empty() ? "." : folder);
  if (!names) return 0;
  const auto cutoff = std::chrono::system_clock::now() - age;
  size_t removed = 0;
  for (const std::string& name : *names) {
    std::string_view n(name);
    constexpr std::string_view kSuffix = ".tmp";
    if (n.size() <= file.size() + 1 + kSuffix.size() || n.substr(0, file.size()) != file ||
        n[file.size()] != '.' || n.substr(n.size() - kSuffix.size()) != kSuffix)
      continue;
    if (!is_temporary_token(n.substr(file.size() + 1, n.size() - file.size() - 1 - kSuffix.size())))
      continue;
    std::string temp = folder.empty() ? name : join_path(folder, name);
    auto info = fs.metadata(temp);
    if (!info || info->kind != FileKind::File || info->modified > cutoff) continue;
    if (fs.remove_file(temp)) ++removed;
  }
  return removed;
}

std::string join_path(std::string_view base, std::string_view component) {
  std::string out(base);
  if (!out.empty() && !is_path_separator(out.back()))
    out.push_back(is_path_separator('\\') ? '\\' : '/');
  out.append(component);
  return out;
}

std::string_view path_file_name(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return path.substr(i);
}

std::string_view path_parent(std::string_view path) {
  size_t end = path.size() - path_file_name(path).size();
  if (end == 0) return {};
  size_t root = end;
  while (end > 0 && is_path_separator(path[end - 1])) --end;
  if (end == 0) return path.substr(0, root);  // only separators before the name: the root
  return path.substr(0, end);
}

std::string_view path_file_stem(std::string_view path) {
  std::string_view name = path_file_name(path);
  if (name == "..") return {};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace platform
