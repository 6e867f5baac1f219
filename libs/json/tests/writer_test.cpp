/*
 * Pins down the exact text the writer produces: the form of floats, the escaping of strings and
 * the layout of nested values. Formatting and quoting are checked directly through format_f64,
 * format_f32 and append_quoted, using tables of values and texts. Layout is checked by driving a
 * Writer, which appends to a string owned by the test, through matched begin and end calls with a
 * key before each object member. One shared call sequence is run in both layouts, and a long
 * generated document is compared with text built independently beside it.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace json {
namespace {

TEST(FloatForm, DoublesSwitchToExponentOutsideMinus5To15) {
  // The decimal exponent of the first digit decides the form: -5 to 15 is written out, anything
  // else gets an exponent. So 1e15 is plain and 1e16 is not, and 9.99e-6 has exponent -6 and keeps
  // its e. Plain whole numbers end in ".0", and positive exponents carry a plus sign.
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {60.0, "60.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1234.5, "1234.5"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {9.999999999999998e15, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.00001, "0.00001"},
      {1.5e-5, "0.000015"},
      {0.000001, "1e-6"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {123456789012345.6, "123456789012345.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(FloatForm, FloatsSwitchToExponentOutsideMinus6To12) {
  // The plain range for floats is -6 to 12. 16777217 has no 32-bit form and is already 16777216 in
  // the literal. 123456789.0f is stored as 123456792, but the eight digits 12345679 identify it,
  // so the last place is filled with a zero.
  const struct {
    float value;
    std::string_view text;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {59.94f, "59.94"},
      {0.1f, "0.1"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {9.999999e12f, "9999999000000.0"},
      {1e13f, "1e+13"},
      {16777217.0f, "16777216.0"},
      {123456789.0f, "123456790.0"},
      {FLT_MAX, "3.4028235e+38"},
      {1e-45f, "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(FloatForm, NonFiniteIsNull) {
  // JSON has no NaN or infinity, so null stands in for them, whatever their sign.
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(format_f32(-std::numeric_limits<float>::quiet_NaN()), "null");
}

TEST(StringForm, EscapesQuotesBackslashesAndControls) {
  // Quotes, backslashes and bytes below 0x20 are escaped, with the short form where JSON has one
  // and four lowercase hex digits otherwise. The slash, 0x7f and UTF-8 bytes pass through
  // unchanged.
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
  }
}

// Covers a first and a later member, a number before a container, empty containers side by side
// and a nested object, the places where commas and line breaks differ between layouts.
void write_sample(Writer& w) {
  w.begin_object();
  w.key("a");
  w.int_value(-1);
  w.key("b");
  w.begin_array();
  w.uint_value(1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.null_value();
  w.end_array();
  w.key("c");
  w.begin_object();
  w.key("d");
  w.bool_value(true);
  w.end_object();
  w.end_object();
}

TEST(WriterLayout, CompactHasNoWhiteSpace) {
  std::string out;
  Writer w(out);
  write_sample(w);
  EXPECT_EQ(out, R"({"a":-1,"b":[1,{},[],null],"c":{"d":true}})");
}

TEST(WriterLayout, PrettyIndentsTwoSpacesWithoutFinalLineBreak) {
  std::string out;
  Writer w(out, Layout::Pretty);
  write_sample(w);
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": -1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    null\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": true\n"
            "  }\n"
            "}");
}

TEST(WriterLayout, ScalarsAtTopLevelAndExtremeIntegers) {
  std::string out;
  Writer w(out);
  // INT64_MIN has no positive counterpart in int64_t, so code that negated it before printing
  // would overflow.
  w.int_value(INT64_MIN);
  EXPECT_EQ(out, "-9223372036854775808");
  out.clear();
  Writer w2(out, Layout::Pretty);
  w2.uint_value(UINT64_MAX);
  EXPECT_EQ(out, "18446744073709551615");
}

// Pieces composed in the writer's own buffer, and parts appended directly (long texts, levels
// deeper than the composed indentation), reach the text in order across many fills.
TEST(WriterLayout, KeepsOrderAcrossBufferFillsLongTextsAndDeepLevels) {
  const std::string long_text(100, 'x');
  auto indent = [](int depth) {
    std::string s(1, '\n');
    s.append(2 * static_cast<size_t>(depth), ' ');
    return s;
  };
  // Builds the expected text of nested one-element lists: nest(1, 1) is a bracket, a line break
  // with 4 spaces, 7, a line break with 2 spaces and the closing bracket. It is a std::function
  // because the lambda has to call itself.
  std::function<std::string(int, int)> nest = [&](int levels, int depth) -> std::string {
    if (levels == 0) return "7";
    std::string s(1, '[');
    s += indent(depth + 1);
    s += nest(levels - 1, depth + 1);
    s += indent(depth);
    s += ']';
    return s;
  };
  std::string out;
  std::string expected = "{";
  {
    // The inner block ends the writer's life before the last check, which shows that its
    // destructor adds nothing to the finished text.
    Writer w(out, Layout::Pretty);
    w.begin_object();
    for (int i = 0; i < 200; ++i) {
      // Key length follows i % 3 and the kind of value i % 4, so long and short keys meet each
      // kind of value within 12 members.
      std::string key = i % 3 == 0 ? long_text : std::string(1, 'k');
      key += std::to_string(i);
      if (i) expected += ',';
      expected += indent(1);
      expected += '"';
      expected += key;
      expected += "\": ";
      switch (i % 4) {
        case 0:
          w.int_member(key, i);
          expected += std::to_string(i);
          break;
        case 1:
          w.string_member(key, long_text);
          expected += '"';
          expected += long_text;
          expected += '"';
          break;
        case 2:
          w.key(key);
          // The member is at depth 1, so the 7 inside 30 lists stands at depth 31, behind 62
          // spaces.
          for (int level = 0; level < 30; ++level) w.begin_array();
          w.int_value(7);
          for (int level = 0; level < 30; ++level) w.end_array();
          expected += nest(30, 1);
          break;
        default: w.string_member(key, "short"); expected += "\"short\"";
      }
    }
    w.end_object();
    expected += "\n}";
    EXPECT_EQ(out, expected);  // complete as soon as the value at the top level is
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace json
