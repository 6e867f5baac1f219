#include "platform/files.hpp"

#include <atomic>
#include <map>
#include <mutex>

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

tl::expected<void, IoError> replace_file(const std::string& path, std::string_view bytes) {
  // The process id and a counter keep temporary names of concurrent writers apart, also those of
  // other processes and of other spellings of the same path.
  static std::atomic<uint64_t> counter{0};
  std::string temp = fmt::format("{}.{}-{}.tmp", path, current_process_id(),
                                 counter.fetch_add(1, std::memory_order_relaxed));
  FileSystem& fs = file_system().get();
  std::lock_guard lock(path_locks().of(path));
  if (auto written = fs.write_new_file(temp, bytes); !written) {
    (void)fs.remove_file(temp);  // a partial temporary file, if one was made
    return written;
  }
  if (auto renamed = fs.rename_over(temp, path); !renamed) {
    (void)fs.remove_file(temp);
    return renamed;
  }
  return {};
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
