#pragma once
// A failure of the JSON reader: the message and the position where it was found.

#include <cstddef>
#include <exception>
#include <string>

namespace json {

struct Error {
  std::string message;  // e.g. "missing field `id`"
  size_t line = 0;      // 1 plus the line feeds before the failing byte
  size_t column = 0;    // bytes of that line up to and including the failing byte

  // The message followed by " at line {} column {}".
  std::string text() const;
};

// Carries an Error out of nested reads. Thrown only by Reader and caught by the entry points
// in codec.hpp (from_text, read_text_into), so it never leaves the library's callers unasked.
class ReadFailure : public std::exception {
 public:
  explicit ReadFailure(Error error) : error_(std::move(error)) {}
  const char* what() const noexcept override { return error_.message.c_str(); }
  const Error& error() const { return error_; }
  Error& error() { return error_; }

 private:
  Error error_;
};

}  // namespace json
