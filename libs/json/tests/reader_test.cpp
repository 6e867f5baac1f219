/*
 * Checks that from_text turns JSON text into typed C++ values, and that bad text is refused with
 * an exact message, line and column. Small record, enum and self-nesting types declare how they
 * are read through json_record, json_unit_enum and from_json, and the tests then read texts into
 * them. Failures go through error_of, which reduces a result to its error text so that tables of
 * cases can be compared as strings. Numbers are also compared with std::from_chars on random
 * input, and very deep input checks that nesting is bounded. A last test writes the same types
 * back with to_text.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace json {
namespace {

// A small record for the reading rules, with an optional and a nested record.
struct Inner {
  bool flag = false;
  // The tests compare whole records with EXPECT_EQ, which needs this.
  bool operator==(const Inner&) const = default;
};
// The first string appears as it stands in messages, as in "expected struct Inner". The key in
// field() is what object members are matched against.
constexpr auto json_record(Tag<Inner>) {
  return record("struct Inner", field("flag", &Inner::flag));
}

struct Sample {
  uint32_t id = 0;
  std::string name;
  // An absent optional member reads as nullopt, while an absent id or name is an error.
  std::optional<std::string> note;
  Inner inner;
  bool operator==(const Sample&) const = default;
};
// Field order matters: the array form [7,"n",null,[true]] is assigned in this order, and with
// several members absent the first one listed is reported.
constexpr auto json_record(Tag<Sample>) {
  return record("struct Sample", field("id", &Sample::id), field("name", &Sample::name),
                field("note", &Sample::note), field("inner", &Sample::inner));
}

enum class Color { Red, Green, Blue };
// Names are tied to enumerators by position alone, so they must stay in the order of the enum:
// Green is 1 and "Green" is at index 1.
inline constexpr std::array<std::string_view, 3> kColorNames = {"Red", "Green", "Blue"};
constexpr const auto& json_unit_enum(Tag<Color>) { return kColorNames; }

// Two variants, because the message then reads "expected `Left` or `Right`" instead of "expected
// one of" with a list.
enum class Side { Left, Right };
inline constexpr std::array<std::string_view, 2> kSideNames = {"Left", "Right"};
constexpr const auto& json_unit_enum(Tag<Side>) { return kSideNames; }

// A text that is read without error gives "(no error)", so a case that should have failed shows up
// as a plain string mismatch.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from_text<T>(text);
  if (r) return "(no error)";
  return r.error().text();
}

TEST(ReadErrors, SyntaxTextsWithTheirPositions) {
  // Columns count bytes from 1 within the line, and column 0 means nothing was read. In "[1 2]"
  // the unexpected 2 is the fourth byte, so column 4; at the end of the text the column is that of
  // the last byte, as in "[1,2". A string is scanned before its type is judged, so a bad escape is
  // reported even though a number is wanted here.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,2]x", "trailing characters at line 1 column 6"},
      {"[1,2] \n x", "trailing characters at line 2 column 2"},
      {"[\"ab", "EOF while parsing a string at line 1 column 4"},
      {"[\"a\x01\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
      {"[\"\\x\"]", "invalid escape at line 1 column 4"},
      {"[\"\\u12G4\"]", "unexpected end of hex escape at line 1 column 7"},
      {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 9"},
      {"[\"\\ud800\\n\"]", "lone leading surrogate in hex escape at line 1 column 10"},
      {"[\"\\ud800\\u0041\"]", "invalid unicode code point at line 1 column 14"},
      {"[\"\\udc00\"]", "invalid unicode code point at line 1 column 8"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
      {"[\"\xe2\x82\"]", "invalid unicode code point at line 1 column 3"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<std::vector<double>>(c.text), c.error) << c.text;
}

TEST(ReadErrors, ObjectSyntax) {
  // The error points at the byte that broke the syntax: in {"a" 1} the 1 stands where the colon
  // belongs and is byte 6. After a comma, a closing brace is a trailing comma, while another
  // non-string is a bad key.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
  };
  for (const auto& c : cases) {
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    EXPECT_EQ((error_of<std::map<std::string, int>>(c.text)), c.error) << c.text;
  }
  // Values of every kind need the colon after their key, and may have space around it.
  EXPECT_EQ((error_of<std::map<std::string, float>>("{\"a\" 1.5}")),
            "expected `:` at line 1 column 6");
  EXPECT_EQ((error_of<std::map<std::string, std::vector<int>>>("{\"a\" [1]}")),
            "expected `:` at line 1 column 6");
  EXPECT_EQ((error_of<std::map<std::string, std::optional<int>>>("{\"a\" null}")),
            "expected `:` at line 1 column 6");
  EXPECT_EQ((from_text<std::map<std::string, float>>("{\"a\" : 1.5,\"b\":2}").value()),
            (std::map<std::string, float>{{"a", 1.5f}, {"b", 2.0f}}));
  EXPECT_EQ((from_text<std::map<std::string, std::vector<int>>>("{\"a\": [1],\"b\":[]}").value()),
            (std::map<std::string, std::vector<int>>{{"a", {1}}, {"b", {}}}));
}

TEST(ReadRecord, ObjectFormInAnyOrderSkippingUnknownKeys) {
  // The unknown x holds nested lists, an object, a string and a number, all of which must be
  // passed over to reach name and id. The note member is absent and becomes nullopt.
  auto s = from_text<Sample>(
      R"({"inner":{"flag":true},"x":[{"a":[1,{"b":null}]},"s",-2.5e3],"name":"n","id":7})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, (Sample{7, "n", std::nullopt, Inner{true}}));

  // The two record forms can be mixed: the outer record is an object and the inner one an array.
  auto with_note = from_text<Sample>(R"({"id":1,"name":"","note":"x","inner":[false]})");
  ASSERT_TRUE(with_note) << with_note.error().text();
  EXPECT_EQ(with_note->note, "x");
}

TEST(ReadRecord, ArrayFormAndItsLengthErrors) {
  auto s = from_text<Sample>(R"([7,"n",null,[true]])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, (Sample{7, "n", std::nullopt, Inner{true}}));

  // Too few elements are noticed at the closing bracket, byte 12, and the message gives the number
  // found. An optional field still needs its null here, since position is what identifies it.
  EXPECT_EQ(error_of<Sample>(R"([7,"n",null])"),
            "invalid length 3, expected struct Sample with 4 elements at line 1 column 12");
  // A surplus element is reported where it starts, byte 20, and not as a wrong length.
  EXPECT_EQ(error_of<Sample>(R"([7,"n",null,[true],1])"),
            "trailing characters at line 1 column 20");
  EXPECT_EQ(error_of<Inner>("[]"),
            "invalid length 0, expected struct Inner with 1 element at "
            "line 1 column 2");
}

TEST(ReadRecord, FieldErrorsInReadingOrder) {
  // Reading stops at the first error, so the cut-off text after "name":5 goes unnoticed. A
  // duplicate is reported at the end of the second key, before its value, and a missing field at
  // the closing brace. An integer outside the range is an invalid value, but 1.5 and 1e2 are
  // invalid types: an exponent makes a number floating point even when it is whole. A wrong scalar
  // is located at its last byte, a wrong list at its opening bracket.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"name":"a","inner":{"flag":true}})", "missing field `id` at line 1 column 34"},
      {R"({"id":1,"inner":{"flag":true}})", "missing field `name` at line 1 column 30"},
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
      {R"({"name":5,"path":)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {R"({"id":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 "
       "column 16"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
      {R"({"id":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 9"},
      {R"({"id":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 9"},
      {R"({"id":true})", "invalid type: boolean `true`, expected u32 at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected u32 at line 1 column 10"},
      {R"({"id":[1]})", "invalid type: sequence, expected u32 at line 1 column 7"},
      {R"({"id":1,"name":"a","inner":5})",
       "invalid type: integer `5`, expected struct Inner at line 1 column 28"},
      {"7", "invalid type: integer `7`, expected struct Sample at line 1 column 1"},
      {R"({"id":1,"name":"a","inner":{"flag":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 36"},
      {"{\"id\":1,\n\"id\":2}", "duplicate field `id` at line 2 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Sample>(c.text), c.error) << c.text;
}

TEST(ReadRecord, UnknownKeysAreComparedExactlyAfterUnescaping) {
  auto s = from_text<Inner>(R"({"Flag":1,"fl\u0061g":true})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE(s->flag);
}

TEST(ReadEnum, UnitVariantsFromNamesOrNullObjects) {
  EXPECT_EQ(from_text<Color>(R"( "Green" )").value(), Color::Green);
  EXPECT_EQ(from_text<Color>(R"({"Blue":null})").value(), Color::Blue);
  // Names are case sensitive. The object form takes one name with null and then needs its closing
  // brace, so in {"Red":null,"Blue":null} the comma at byte 12 is the error.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"("green")",
       "unknown variant `green`, expected one of `Red`, `Green`, `Blue` at line 1 "
       "column 7"},
      {R"({"Red":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"Red":null,"Blue":null})", "expected value at line 1 column 12"},
      {R"({"Red":null)", "EOF while parsing an object at line 1 column 11"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({1:null})", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {"1", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Color>(c.text), c.error) << c.text;
  EXPECT_EQ(error_of<Side>(R"("Up")"),
            "unknown variant `Up`, expected `Left` or `Right` at line 1 "
            "column 4");
}

TEST(ReadNumbers, FloatsOfBothWidthsAndIntegersIntoFloats) {
  EXPECT_EQ(from_text<double>("60").value(), 60.0);
  EXPECT_EQ(from_text<double>("0.1").value(), 0.1);
  EXPECT_EQ(from_text<float>("0.1").value(), 0.1f);
  // The sign of zero survives in floating types, even when the text is the integer -0; an integer
  // target has just the one zero.
  EXPECT_TRUE(std::signbit(from_text<double>("-0").value()));
  EXPECT_TRUE(std::signbit(from_text<float>("-0.0").value()));
  EXPECT_EQ(from_text<int32_t>("-0").value(), 0);
  // Too small a number becomes zero with its sign kept, in contrast to 1e400, which is an error.
  EXPECT_EQ(from_text<double>("1e-400").value(), 0.0);
  EXPECT_TRUE(std::signbit(from_text<double>("-1e-400").value()));
  EXPECT_EQ(from_text<double>("5e-324").value(), 5e-324);
  // This is 2^64, one above the largest uint64_t, so it has to be read as floating point. A double
  // holds it exactly.
  EXPECT_EQ(from_text<double>("18446744073709551616").value(), 18446744073709551616.0);
  EXPECT_EQ(from_text<float>("16777217").value(), 16777216.0f);  // integer rounded once
  // Beyond the 32-bit range: infinity once rounding passes the largest float, never UB.
  EXPECT_EQ(from_text<float>("1e39").value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(from_text<float>("-1e300").value(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(from_text<float>("3.4028235e38").value(), FLT_MAX);
  // FLT_MAX is about 3.40282347e38 and values round down to it until about 3.40282357e38, halfway
  // to the next step. 3.40282356e38 is just below that point, 3.4028236e38 above it.
  EXPECT_EQ(from_text<float>("3.40282356e38").value(), FLT_MAX);
  EXPECT_EQ(from_text<float>("3.4028236e38").value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(from_text<float>("1e-50").value(), 0.0f);
}

// The reader's quick paths against std::from_chars, for numbers of every shape and length, alone
// (the text ends right after the digits) and inside an array: f64 exact, f32 rounded from the f64,
// integers exact.
TEST(ReadNumbers, AgreeWithFromCharsForEveryShape) {
  std::mt19937_64 random(7);
  // JSON forbids a leading zero before further digits, so with lead_nonzero the first digit is
  // drawn from 1 to 9.
  auto digits = [&](size_t n, bool lead_nonzero) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s.push_back(
          static_cast<char>('0' + (i == 0 && lead_nonzero ? 1 + random() % 9 : random() % 10)));
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text = random() % 2 ? "-" : "";
    // Lengths run from 1 to 22, past the 20 digits of the largest uint64_t, so both exact integers
    // and overflowing ones occur. A single digit may be 0.
    const size_t int_len = 1 + random() % 22;
    text += int_len == 1 ? digits(1, false) : digits(int_len, true);
    const bool fraction = random() % 4 != 0;
    if (fraction) text += "." + digits(1 + random() % 22, false);
    if (random() % 5 == 0) text += (random() % 2 ? "e-" : "E+") + std::to_string(random() % 30);
    const bool is_float = fraction || text.find_first_of("eE") != std::string::npos;
    SCOPED_TRACE(text);
    double want = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), want).ec, std::errc());
    // The number ends at the end of the text, at a bracket, or at a space, so a reader that scans
    // ahead meets each kind of ending.
    for (const std::string& form : {text, "[" + text + "]", "[" + text + " ,1]"}) {
      auto f64 = form[0] == '['
                     ? from_text<std::vector<double>>(form).map([](auto v) { return v[0]; })
                     : from_text<double>(form);
      ASSERT_TRUE(f64) << f64.error().text();
      // Comparing bits tells -0.0 from 0.0, which == would not.
      EXPECT_EQ(std::bit_cast<uint64_t>(*f64), std::bit_cast<uint64_t>(want));
      auto f32 = form[0] == '['
                     ? from_text<std::vector<float>>(form).map([](auto v) { return v[0]; })
                     : from_text<float>(form);
      ASSERT_TRUE(f32) << f32.error().text();
      // Numbers here can reach about 1e51, and converting a double beyond the float range is
      // undefined, so the expected value is formed well inside it.
      if (is_float && std::abs(want) < 1e38) {
        EXPECT_EQ(std::bit_cast<uint32_t>(*f32), std::bit_cast<uint32_t>(static_cast<float>(want)));
      }
      // Eighteen digits stay below 10^18 and so fit int64_t; nineteen may not.
      if (!is_float && int_len <= 18) {
        int64_t whole = 0;
        std::from_chars(text.data(), text.data() + text.size(), whole);
        // Cuts the number back out of its brackets: from index 1 for the list forms, for as many
        // bytes as the bare text has.
        EXPECT_EQ(from_text<int64_t>(form.substr(form[0] == '[' ? 1 : 0, text.size())).value(),
                  whole);
        // The expected value goes from integer to float in one rounding; passing through a double
        // could round twice.
        EXPECT_EQ(*f32, static_cast<float>(whole));
      }
    }
  }
}

TEST(ReadNumbers, IntegerRanges) {
  EXPECT_EQ(from_text<int32_t>("-2147483648").value(), INT32_MIN);
  EXPECT_EQ(from_text<uint64_t>("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(from_text<int64_t>("-9223372036854775808").value(), INT64_MIN);
  // One above the i32 range is still an integer to the reader, so this is an invalid value. Above
  // the u64 range, as in the next case, the number has become floating point and the message shows
  // it in that form.
  EXPECT_EQ(error_of<int32_t>("2147483648"),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
  EXPECT_EQ(error_of<uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
            "column 20");
}

TEST(ReadStrings, EscapesSurrogatesAndRawUtf8) {
  const struct {
    std::string_view text;
    std::string_view value;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xf0\x9f\x98\x80 \xc3\xa9\"", "\xf0\x9f\x98\x80 \xc3\xa9"},
      {R"("\u0000")", std::string_view("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text<std::string>(c.text).value(), c.value) << c.text;
}

TEST(ReadContainers, ListsMapsTuplesArraysAndOptionals) {
  EXPECT_EQ((from_text<std::vector<int>>("[ 1 , 2 ]").value()), (std::vector<int>{1, 2}));
  // Repeated keys are accepted in a map, unlike in a record, where they are an error.
  auto m = from_text<std::map<std::string, int>>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("a"), 3);  // the later value wins
  EXPECT_EQ((from_text<std::pair<int, int>>("[2,3]").value()), (std::pair{2, 3}));
  EXPECT_EQ((error_of<std::pair<int, int>>("[2]")),
            "invalid length 1, expected a tuple of size 2 at line 1 column 3");
  // Fixed-size targets treat surplus elements as records do: the error is at the first extra one,
  // byte 6.
  EXPECT_EQ((error_of<std::array<int, 2>>("[1,2,3]")), "trailing characters at line 1 column 6");
  EXPECT_EQ(from_text<std::optional<int>>("null").value(), std::nullopt);
  EXPECT_EQ(from_text<std::optional<int>>("4").value(), 4);
  EXPECT_EQ(error_of<std::vector<int>>("{}"),
            "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ((error_of<std::map<std::string, int>>("[]")),
            "invalid type: sequence, expected a map at line 1 column 1");
}

// A type that nests itself, to reach the nesting limit.
struct Nest {
  // A vector may be declared with the still incomplete Nest, which lets the type contain itself.
  std::vector<Nest> inner;
};
// Each level of brackets becomes one Nest, so reading recurses once per level, through the list
// and back into this function.
void from_json(Reader& r, Nest& n) { read(r, n.inner); }

TEST(ReadDepth, TheHundredTwentyEighthLevelFails) {
  // 127 levels are the deepest accepted. With 128, the error is at the bracket that opens the last
  // level, hence column 128.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(from_text<Nest>(ok)) << error_of<Nest>(ok);
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of<Nest>(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(ReadDepth, DeepInputFailsWithoutOverflowingTheStack) {
  // About a million brackets would exhaust the stack if each one recursed; the limit stops reading
  // after 128 bytes.
  std::string deep(1 << 20, '[');
  EXPECT_EQ(error_of<Nest>(deep), "recursion limit exceeded at line 1 column 128");
  // A skipped value has no depth limit, and skipping does not recurse.
  std::string skipped =
      "{\"x\":" + std::string(1 << 20, '[') + std::string(1 << 20, ']') + ",\"flag\":true}";
  EXPECT_TRUE(from_text<Inner>(skipped));
  // The column is the 5 bytes of {"x": plus 1048576 brackets, 1048581, so the skip ran to the very
  // end.
  std::string unclosed = "{\"x\":" + std::string(1 << 20, '[');
  EXPECT_EQ(error_of<Inner>(unclosed), "EOF while parsing a list at line 1 column 1048581");
  std::string objects = "{\"x\":";
  // Each step adds 5 bytes, giving 5 + 100000 * 5 = 500005. The text ends after a colon, so a
  // value is what is missing, not the end of an object.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_of<Inner>(objects), "EOF while parsing a value at line 1 column 500005");
}

TEST(ReadSkip, SkippedValuesMustStillBeValid) {
  // Inner has no member x, so these values are skipped, yet they fail with the same messages as
  // values that are read. Without that, whether a text is accepted would depend on which keys the
  // record knows.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":tx})", "expected ident at line 1 column 7"},
      {R"({"x":})", "expected value at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Inner>(c.text), c.error) << c.text;
}

TEST(WriteTyped, RecordsEnumsAndContainers) {
  Sample s{7, "n", std::nullopt, Inner{true}};
  // An empty optional is written as null with its key kept, so the text has the same members
  // whatever the value holds.
  EXPECT_EQ(to_text(s), R"({"id":7,"name":"n","note":null,"inner":{"flag":true}})");
  EXPECT_EQ(to_text(std::vector<Color>{Color::Red, Color::Blue}), R"(["Red","Blue"])");
  EXPECT_EQ(to_text(std::pair<int32_t, int32_t>{2, 3}), "[2,3]");
  // An empty list stays on one line even in the pretty layout.
  EXPECT_EQ(to_text(std::map<std::string, std::vector<int>>{{"a", {}}}, Layout::Pretty),
            "{\n  \"a\": []\n}");
  // Floats keep their 32-bit digits inside containers; widened to double first, 0.1f would print
  // as 0.10000000149011612.
  EXPECT_EQ(to_text(std::array<float, 2>{0.1f, 1e-7f}), "[0.1,1e-7]");
}

}  // namespace
}  // namespace json
