/*
 * Checks that an error's text is one line of valid UTF-8 ending in its number, such as " (os error
 * 2)".
 */
#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include "platform/utf.hpp"

namespace platform {
namespace {

TEST(OsErrorText, IsTheSystemMessageThenTheCode) {
  for (int code : {2, 5, 123456}) {
    std::string text = os_error_text(code);
    std::string suffix = " (os error " + std::to_string(code) + ")";
    // Strictly longer, so some message must precede the suffix even for 123456.
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace platform
