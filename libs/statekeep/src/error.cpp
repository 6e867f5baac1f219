/*
 * Turns a PersistenceError into its plain message, into a debug form that names the variant, and
 * into a yes or no on whether the stored content is to blame. Both text methods visit the same
 * variant, cause_, so a new cause type needs an overload in each visitor before this compiles.
 */
#include "statekeep/error.hpp"

#include <fmt/format.h>

namespace statekeep {
namespace {

// Only quotes and backslashes are escaped, so a "b" comes out as "a \"b\"" while a line break
// passes through as it is.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string PersistenceError::text() const {
  struct {
    std::string operator()(const platform::IoError& e) const { return e.text(); }
    std::string operator()(const platform::Utf8Error& e) const {
      return platform::describe_utf8_error(e);
    }
    std::string operator()(const json::Error& e) const { return e.text(); }
    std::string operator()(const SerializationError& e) const { return e.message; }
  } visitor;
  return std::visit(visitor, cause_);
}

bool PersistenceError::is_content_failure() const {
  switch (kind()) {
    case Kind::Encoding:
    case Kind::JsonDeserialization: return true;
    // An I/O error counts as a content failure only when it carries a refusal; a plain device
    // error answers false.
    case Kind::Filesystem:
      return std::get<platform::IoError>(cause_).refusal != platform::Refusal::None;
    case Kind::JsonSerialization: return false;
  }
  return false;
}

std::string PersistenceError::debug_text() const {
  struct {
    std::string operator()(const platform::IoError& e) const {
      return "Filesystem(" + e.debug_text() + ")";
    }
    std::string operator()(const platform::Utf8Error& e) const {
      // A length of 0 marks a sequence cut off by the end of the input and prints as None.
      std::string len = e.error_len ? fmt::format("Some({})", e.error_len) : "None";
      return fmt::format("Encoding(Utf8Error {{ valid_up_to: {}, error_len: {} }})", e.valid_up_to,
                         len);
    }
    std::string operator()(const json::Error& e) const {
      return fmt::format("JsonDeserialization(Error({}, line: {}, column: {}))", quoted(e.message),
                         e.line, e.column);
    }
    std::string operator()(const SerializationError& e) const {
      return fmt::format("JsonSerialization(Error({}))", quoted(e.message));
    }
  } visitor;
  return std::visit(visitor, cause_);
}

}  // namespace statekeep
