/*
 * Appends text to a string with quotes, backslashes and control characters escaped, for debug
 * output.
 */
#include "platform/debug_text.hpp"

#include <fmt/format.h>

namespace platform {

void append_debug_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f)
          out += fmt::format("\\u{{{:x}}}", u);
        else
          out.push_back(c);
    }
  }
}

}  // namespace platform
