#pragma once
// Where a local socket of this user lives: a named pipe on Windows, a Unix-domain socket in a
// private per-user folder elsewhere.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/files.hpp"

namespace platform {

// On Windows "\\.\pipe\<name>". Elsewhere <folder>/<name>, the folder being SKYLOOM_SOCKET_DIR
// when set, else $XDG_RUNTIME_DIR/skyloom, else /tmp/skyloom-<uid>.
std::string local_socket_path(std::string_view name);

// Makes the socket folder (mode 0700) when it is missing and checks that it is a folder of this
// user that no one else may enter, so that no other user can plant or read a socket there.
// Nothing to do on Windows.
[[nodiscard]] tl::expected<void, IoError> prepare_socket_folder();
// The same check without making the folder: it exists, is not a link, is this user's and no one
// else may enter it.
[[nodiscard]] tl::expected<void, IoError> check_socket_folder();

}  // namespace platform
