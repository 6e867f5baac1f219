/*
 * Starts a program with raised rights through the shell slot, using the "runas" verb; missing
 * parameters are passed as empty text.
 */
#include "platform/elevated_launch.hpp"

#include "platform/utf.hpp"

namespace platform {

bool launch_elevated(std::string_view file, const std::optional<std::string>& parameters,
                     std::string_view directory) {
  std::string_view params = parameters ? std::string_view(*parameters) : std::string_view();
  // The shell takes NUL-terminated strings, so text after a zero byte would be silently cut off.
  for (std::string_view text : {file, params, directory})
    if (text.find('\0') != std::string_view::npos) return false;
  auto wide_file = utf8_to_utf16(file);
  auto wide_params = utf8_to_utf16(params);
  auto wide_directory = utf8_to_utf16(directory);
  if (!wide_file || !wide_params || !wide_directory) return false;
  return shell().get().shell_execute(u"runas", *wide_file, *wide_params, *wide_directory, kSwShow) >
         32;
}

}  // namespace platform
