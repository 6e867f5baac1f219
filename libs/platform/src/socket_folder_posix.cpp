#include "platform/socket_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace platform {
namespace {

std::string socket_folder() {
  if (const char* dir = std::getenv("SKYLOOM_SOCKET_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return join_path(runtime, "skyloom");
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
