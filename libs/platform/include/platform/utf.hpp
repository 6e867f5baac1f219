#pragma once
// UTF-8 and UTF-16 conversion and validation, strict and lossy.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where a text stops being UTF-8: the length of its valid prefix, and the length of the bad
// sequence there (0 when the text ends inside a sequence).
struct Utf8Error {
  size_t valid_up_to = 0;
  size_t error_len = 0;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes); }

// A describing text, e.g. "invalid utf-8 sequence of 1 bytes from index 3".
std::string describe_utf8_error(const Utf8Error& error);

// Invalid sequences become U+FFFD, one per maximal bad subpart.
std::string make_valid_utf8(std::string_view bytes);

// Strict conversions: none for invalid input (an unpaired surrogate, a bad UTF-8 sequence).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace platform
