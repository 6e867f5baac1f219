/*
 * Pins down the UTF-8 validator, its error texts, the lossy repair and the conversions to and from
 * UTF-16. Strict functions are expected to give an error or an empty result for bad input, while
 * the lossy ones put U+FFFD in its place and keep the text around it.
 */
#include "platform/utf.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf8, ValidatesAndDescribesTheFirstBadSequence) {
  const struct {
    std::string_view bytes;
    // A zero error_len means the input ended mid-sequence, so more bytes could complete it;
    // otherwise it counts the bad bytes. F0 9F 98 alone gives 0, but with an x after it gives 3.
    size_t valid_up_to, error_len;
  } bad[] = {
      {"ab\xFF", 2, 1},            // never a lead byte
      {"\xC3", 0, 0},              // ends inside a sequence
      {"x\xE2\x82", 1, 0},         // ends inside a sequence
      {"\xE2\x28\xA1", 0, 1},      // bad continuation
      {"\xED\xA0\x80", 0, 1},      // encoded surrogate
      {"\xC0\xAF", 0, 1},          // overlong
      {"\xF4\x90\x80\x80", 0, 1},  // above U+10FFFF
      {"\xF0\x9F\x98", 0, 0},
      {"\xF0\x9F\x98x", 0, 3},
  };
  for (const auto& c : bad) {
    auto error = validate_utf8(c.bytes);
    ASSERT_TRUE(error) << testing::PrintToString(c.bytes);
    EXPECT_EQ(error->valid_up_to, c.valid_up_to) << testing::PrintToString(c.bytes);
    EXPECT_EQ(error->error_len, c.error_len) << testing::PrintToString(c.bytes);
  }
  for (std::string_view good : {"", "plain", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  EXPECT_EQ(describe_utf8_error({3, 1}), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(describe_utf8_error({2, 0}), "incomplete utf-8 byte sequence from index 2");
}

TEST(Utf8, MakesTextValidWithReplacementCharacters) {
  EXPECT_EQ(make_valid_utf8("ok"), "ok");
  // The literal is split because b is a hex digit and would join the \xFF escape.
  EXPECT_EQ(make_valid_utf8("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E2 and A1 are replaced separately, and the valid parenthesis between them survives.
  EXPECT_EQ(make_valid_utf8("\xE2\x28\xA1"), "\xEF\xBF\xBD(\xEF\xBF\xBD");
  EXPECT_EQ(make_valid_utf8("end\xF0\x9F"), "end\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8(make_valid_utf8("\x80\x81\xC3\xC3\xA9\xED\xBF\xBF")));
}

TEST(Utf16, ConvertsBothWaysAndRejectsUnpairedSurrogates) {
  EXPECT_EQ(utf8_to_utf16("A\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"A\u00e9\U0001F600"));
  EXPECT_EQ(utf16_to_utf8(u"A\u00e9\U0001F600"), std::string("A\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_FALSE(utf8_to_utf16("\xFF"));
  const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
  const std::u16string lone_low = {char16_t(0xDC00)};
  EXPECT_FALSE(utf16_to_utf8(lone_high));
  EXPECT_FALSE(utf16_to_utf8(lone_low));
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace platform
