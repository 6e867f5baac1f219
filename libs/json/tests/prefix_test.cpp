#include "json/prefix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace json {
namespace {

using Verdict = PrefixScanner::Verdict;

Verdict scan(std::string_view text) {
  PrefixScanner scanner;
  return scanner.feed(text);
}

struct Case {
  std::string_view text;
  Verdict verdict;
};

TEST(PrefixScanner, TellsWholeFromPartialFromInvalid) {
  const Case cases[] = {
      {"", Verdict::Partial},
      {"  \r", Verdict::Partial},
      {"\"Pong\"", Verdict::Whole},
      {"\"Pong\" \r", Verdict::Whole},
      {"{\"Ping\":null}", Verdict::Whole},
      {"{\"Pong\":null} x", Verdict::Invalid},
      {"\"a\" \"b\"", Verdict::Invalid},
      {"true", Verdict::Whole},
      {"tru", Verdict::Partial},
      {"trux", Verdict::Invalid},
      {"garbage", Verdict::Invalid},
      // Tails that end just after a quote or a brace, inside a larger value.
      {"{\"GlassesFusionEvent\":{\"GlassConnected\":\"abc\"", Verdict::Partial},
      {"{\"a\":{\"b\":{}}", Verdict::Partial},
      {"{\"a\"", Verdict::Partial},
      {"[1,{\"a\":[]}", Verdict::Partial},
      // Numbers: a top-level number may still grow.
      {"12", Verdict::Partial},
      {"12 ", Verdict::Whole},
      {"[1.", Verdict::Partial},
      {"[1.5e", Verdict::Partial},
      {"[1.5e+", Verdict::Partial},
      {"[-", Verdict::Partial},
      {"[1.5e+3]", Verdict::Whole},
      {"[01]", Verdict::Invalid},
      {"[1.]", Verdict::Invalid},
      {"[-x", Verdict::Invalid},
      {"[1e+]", Verdict::Invalid},
      {"[1.5.", Verdict::Invalid},
      // Containers.
      {"[1,]", Verdict::Invalid},
      {"{\"a\":1,}", Verdict::Invalid},
      {"{1:2}", Verdict::Invalid},
      {"{\"a\" 1}", Verdict::Invalid},
      {"[1}", Verdict::Invalid},
      {"{\"a\":1]", Verdict::Invalid},
      {"]", Verdict::Invalid},
      {"[[[[[[[[[[[[", Verdict::Partial},
      {" [ ] ", Verdict::Whole},
      // Strings and escapes.
      {"\"a\\", Verdict::Partial},
      {"\"a\\x\"", Verdict::Invalid},
      {"\"a\\u00e", Verdict::Partial},
      {"\"a\\u00eg\"", Verdict::Invalid},
      {"\"\\ud83d\\ude00\"", Verdict::Whole},
      {"\"\\ud83d", Verdict::Partial},
      {"\"\\ud83d\\", Verdict::Partial},
      {"\"\\ud83dx\"", Verdict::Invalid},
      {"\"\\ud83d\\n\"", Verdict::Invalid},
      {"\"\\ud83d\\u0041\"", Verdict::Invalid},
      {"\"\\ude00\"", Verdict::Invalid},
      {"\"a\tb\"", Verdict::Invalid},
      {"\"caf\xc3\xa9\"", Verdict::Whole},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.text), c.verdict) << c.text;
    // Byte by byte, the same answer.
    PrefixScanner scanner;
    for (char ch : c.text) scanner.feed(std::string_view(&ch, 1));
    EXPECT_EQ(scanner.verdict(), c.verdict) << c.text;
  }
}

TEST(PrefixScanner, ResetStartsAFreshText) {
  PrefixScanner scanner;
  EXPECT_EQ(scanner.feed("[[\"x"), Verdict::Partial);
  EXPECT_EQ(scanner.feed("\"] x"), Verdict::Invalid);
  EXPECT_EQ(scanner.feed("\"Pong\""), Verdict::Invalid);  // stays so
  scanner.reset();
  EXPECT_EQ(scanner.feed("\"Pong\""), Verdict::Whole);
}

TEST(PrefixScanner, FollowsALongLineInPieces) {
  std::string line = "{\"GlassesFusionEvent\":{\"Error\":\"" + std::string(1 << 20, 'x') + "\"}}";
  PrefixScanner scanner;
  for (size_t at = 0; at + 1024 < line.size(); at += 1024)
    ASSERT_EQ(scanner.feed(std::string_view(line).substr(at, 1024)), Verdict::Partial) << at;
  EXPECT_EQ(scanner.feed(std::string_view(line).substr(line.size() / 1024 * 1024)), Verdict::Whole);
}

}  // namespace
}  // namespace json
