#include "platform/socket_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace platform {
namespace {

// The path without empty and "." components and with ".." taken back lexically, so that it
// ends in the folder's own name. A trailing "/" or "/." would make lstat() follow a link in the
// last place and check the link's target instead of the link; the check and the socket path
// both use this one spelling.
std::string normalize_folder(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    if (part == ".." && absolute) continue;  // "/.." is "/"
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::string_view part : parts) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "." : out;
}

std::string socket_folder() {
  if (const char* dir = std::getenv("SKYLOOM_SOCKET_DIR"); dir && *dir)
    return normalize_folder(dir);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return normalize_folder(join_path(runtime, "skyloom"));
  return fmt::format("/tmp/skyloom-{}", ::getuid());
}

}  // namespace

std::string local_socket_path(std::string_view name) { return join_path(socket_folder(), name); }

tl::expected<void, IoError> prepare_socket_folder() {
  std::string folder = socket_folder();
  if (folder.find('\0') != std::string::npos)
    return tl::unexpected(IoError::custom("file name contained an unexpected NUL byte"));
  // The parent (e.g. $XDG_RUNTIME_DIR) may be missing in a test set-up; the last level is ours.
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = file_system().get().create_directories(folder.substr(0, slash)); !made)
      return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(IoError::os(errno));
  return check_socket_folder();
}

tl::expected<void, IoError> check_socket_folder() {
  std::string folder = socket_folder();
  // lstat: a link planted in /tmp must not redirect the folder.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return tl::unexpected(IoError::os(errno));
  if (!S_ISDIR(st.st_mode))
    return tl::unexpected(IoError::custom(fmt::format("{} is not a folder", folder)));
  if (st.st_uid != ::getuid())
    return tl::unexpected(IoError::custom(fmt::format("{} belongs to another user", folder)));
  if ((st.st_mode & 077) != 0)
    return tl::unexpected(IoError::custom(fmt::format("{} is open to other users", folder)));
  return {};
}

}  // namespace platform
