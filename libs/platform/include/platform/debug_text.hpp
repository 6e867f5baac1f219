#pragma once
// Texts inside the debug form of a record, as printed lines show them: the quote and the
// backslash escaped, and control characters too, so that a text from outside cannot break the
// printed line.

#include <string>
#include <string_view>

namespace platform {

// Appends the text escaped (without the surrounding quotes): \" \\ \n \r \t \0, and any other
// control character as \u{hex}.
void append_debug_escaped(std::string& out, std::string_view text);

}  // namespace platform
