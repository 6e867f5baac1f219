#include "platform/command_line.hpp"

#include "platform/files.hpp"
#include "platform/utf.hpp"

namespace platform {

std::optional<std::string> first_command_line_argument() {
  // The arguments, each ended by a NUL byte.
  auto cmdline = file_system().get().read_file("/proc/self/cmdline");
  if (!cmdline || cmdline->empty()) return std::nullopt;
  std::string first = cmdline->substr(0, cmdline->find('\0'));
  return make_valid_utf8(first);
}

}  // namespace platform
