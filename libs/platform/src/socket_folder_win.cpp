/*
 * Puts a name behind the named-pipe prefix; pipes need no folder, so both folder steps simply
 * succeed.
 */
#include "platform/socket_folder.hpp"

namespace platform {

std::string local_socket_path(std::string_view name) {
  return std::string(R"(\\.\pipe\)").append(name);
}

tl::expected<void, IoError> prepare_socket_folder() { return {}; }
tl::expected<void, IoError> check_socket_folder() { return {}; }

}  // namespace platform
