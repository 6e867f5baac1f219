#pragma once
// Why loading or writing a persisted resource failed.

#include <string>
#include <variant>

#include "json/error.hpp"
#include "platform/files.hpp"
#include "platform/utf.hpp"

namespace statekeep {

// A failure of a type's JSON form while it was being written.
struct SerializationError {
  std::string message;
};

class PersistenceError {
 public:
  // In declaration order; the index of the variant below.
  enum class Kind { Filesystem, Encoding, JsonDeserialization, JsonSerialization };
  using Cause =
      std::variant<platform::IoError, platform::Utf8Error, json::Error, SerializationError>;

  // Each carried error converts: a PersistenceError is its variant.
  PersistenceError(platform::IoError e) : cause_(std::move(e)) {}   // NOLINT
  PersistenceError(platform::Utf8Error e) : cause_(e) {}            // NOLINT
  PersistenceError(json::Error e) : cause_(std::move(e)) {}         // NOLINT
  PersistenceError(SerializationError e) : cause_(std::move(e)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(cause_.index()); }
  const Cause& cause() const { return cause_; }

  // The carried error's text alone, e.g. "Is a directory (os error 21)" or
  // "missing field `yaw` at line 1 column 2".
  std::string text() const;
  // The file's content cannot serve as the resource: its bytes are not UTF-8 or not the type's
  // JSON, or the path names no regular file of a size that is read (refused unread). As opposed
  // to a failure to reach the content, such as a file that cannot be opened for the moment.
  bool is_content_failure() const;
  // The variant's name with the carried error's diagnostic form, as in panic texts:
  // `Filesystem(Os { code: 21, message: "Is a directory" })`.
  std::string debug_text() const;

 private:
  Cause cause_;
};

}  // namespace statekeep
