#pragma once
// The process's own command line, of which the log takes the program name.

#include <optional>
#include <string>

namespace platform {

// The first command-line argument (the program path as it was started), UTF-8; none when the
// process has none.
std::optional<std::string> first_command_line_argument();

}  // namespace platform
