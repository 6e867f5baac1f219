/*
 * Runs one table of errors through kind(), text() and debug_text(), with at least one row for each
 * variant. Rows convert straight from the cause to a PersistenceError, which also checks that the
 * cause selects the kind.
 */
#include "statekeep/error.hpp"

#include <gtest/gtest.h>

namespace statekeep {
namespace {

TEST(PersistenceError, TextIsTheCarriedErrorAndDebugNamesTheVariant) {
  // The wording for code 2 depends on the platform, so the expected texts are built from
  // os.message and only the parts around it are fixed.
  platform::IoError os = platform::IoError::os(2);
  const struct {
    PersistenceError error;
    PersistenceError::Kind kind;
    std::string text, debug;
  } cases[] = {
      {os, PersistenceError::Kind::Filesystem, os.message + " (os error 2)",
       "Filesystem(Os { code: 2, message: \"" + os.message + "\" })"},
      {platform::IoError::custom("failed to write whole buffer"),
       PersistenceError::Kind::Filesystem, "failed to write whole buffer",
       R"(Filesystem(Custom { message: "failed to write whole buffer" }))"},
      {platform::Utf8Error{3, 1}, PersistenceError::Kind::Encoding,
       "invalid utf-8 sequence of 1 bytes from index 3",
       "Encoding(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {platform::Utf8Error{5, 0}, PersistenceError::Kind::Encoding,
       "incomplete utf-8 byte sequence from index 5",
       "Encoding(Utf8Error { valid_up_to: 5, error_len: None })"},
      {json::Error{"missing field `yaw`", 1, 2}, PersistenceError::Kind::JsonDeserialization,
       "missing field `yaw` at line 1 column 2",
       R"(JsonDeserialization(Error("missing field `yaw`", line: 1, column: 2)))"},
      {SerializationError{"a \"bad\" value"}, PersistenceError::Kind::JsonSerialization,
       "a \"bad\" value", R"(JsonSerialization(Error("a \"bad\" value")))"},
  };
  for (const auto& c : cases) {
    // The text is added to the failure output because the loop would not otherwise tell which row
    // failed.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

}  // namespace
}  // namespace statekeep
