// Differential check: every text the writer produces parses, with an independent reader, to the
// same values, and the digits of every float are the shortest that reader finds for it.

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace json {
namespace {

// Digits and exponent of a float text, whatever its layout: "1.25e+3" and "1250.0" agree.
std::pair<std::string, int> digits_of(std::string_view text) {
  // Leading zeros and the point are dropped and the exponent is recomputed for the first nonzero
  // digit. "1.25e+3" gives point 1 and exponent 3, so 1 - 1 - 0 + 3 = 3. "1250.0" gives point 4,
  // so 4 - 1 - 0 + 0 = 3, with digits "125" both times.
  std::string digits;
  int exp = 0, point = -1, i = 0;
  size_t k = 0;
  if (k < text.size() && text[k] == '-') ++k;
  for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
    if (text[k] == '.') {
      point = i;
    } else {
      digits.push_back(text[k]);
      ++i;
    }
  }
  if (point < 0) point = i;
  // The exponent may carry a plus sign, as in "1e+16"; std::stoi accepts it.
  if (k < text.size()) exp = std::stoi(std::string(text.substr(k + 1)));
  size_t lead = digits.find_first_not_of('0');
  // Zero has no first nonzero digit, so it gets one fixed form and "0.0" agrees with "0e+00". The
  // sign is dropped for all values and must be compared separately.
  if (lead == std::string::npos) return {"0", 0};
  int e = point - 1 - static_cast<int>(lead) + exp;
  digits = digits.substr(lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, e};
}

// Without a precision, std::to_chars gives the fewest digits that read back as the same F, so the
// argument's type matters: 0.1f gives 1e-01 as a float but many more digits as a double.
template <class F>
std::string shortest(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

std::vector<double> sample_doubles() {
  std::vector<double> v = {
      0.0,        -0.0,      1.0,   0.1,    1e15,   1e16,    9.999999999999999e15,
      1e-5,       9.9999e-6, 1e-6,  1.5e-7, 5e-324, DBL_MAX, DBL_MIN,
      123456.789, -2.5e-300, 59.94, 1e21,   1e22,   4.35,    0.3};
  // The fixed seed repeats the same values, so a failure can be reproduced. Random bit patterns
  // spread over the whole exponent range.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN and infinity are written as null, which would fail the is_number check below.
    if (std::isfinite(d)) v.push_back(d);
  }
  // Few random bit patterns land at everyday magnitudes, so these are added on purpose.
  std::uniform_real_distribution<double> small(-1e6, 1e6);
  for (int i = 0; i < 500; ++i) v.push_back(small(rng));
  return v;
}

TEST(OracleCheck, DoublesParseBackToTheSameValueWithShortestDigits) {
  for (double d : sample_doubles()) {
    std::string text = format_f64(d);
    auto parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_number()) << text;
    double back = parsed.get<double>();
    EXPECT_EQ(back, d) << text;
    // 0.0 == -0.0 holds, so a lost minus sign shows up only here.
    EXPECT_EQ(std::signbit(back), std::signbit(d)) << text;
    // The oracle's own shortest digits for the value it read.
    EXPECT_EQ(digits_of(text), digits_of(shortest(back))) << text;
    // And no shorter digit string reads back as the same value (glibc's exact printf).
    size_t n = digits_of(text).first.size();
    if (n > 1) {
      char shorter[64];
      // Precision n - 2 prints n - 1 significant digits. For 4.35, n is 3 and the text is 4.3e+00,
      // which reads back as another number. One digit cannot be shortened, hence the guard.
      std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(n) - 2, d);
      EXPECT_NE(std::strtod(shorter, nullptr), d) << text << " vs " << shorter;
    }
  }
}

TEST(OracleCheck, FloatsKeepTheirShortest32BitDigits) {
  std::mt19937 rng(7);
  std::vector<float> v = {0.0f, 0.1f, 59.94f, 1e-6f, 1e-7f, 1e12f, 1e13f, FLT_MAX, FLT_MIN, 1e-45f};
  for (int i = 0; i < 2000; ++i) {
    uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) v.push_back(f);
  }
  for (float f : v) {
    std::string text = format_f32(f);
    auto parsed = nlohmann::json::parse(text);
    // The oracle reads into a double; narrowing it must give back the float that was written.
    float back = static_cast<float>(parsed.get<double>());
    EXPECT_EQ(back, f) << text;
    EXPECT_EQ(digits_of(text), digits_of(shortest(back))) << text;
    size_t n = digits_of(text).first.size();
    if (n > 1) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(n) - 2,
                    static_cast<double>(f));
      // strtof rounds to 32 bits. With strtod the check would mean little, since the double
      // nearest to 0.1 already differs from 0.1f.
      EXPECT_NE(std::strtof(shorter, nullptr), f) << text << " vs " << shorter;
    }
  }
}

TEST(OracleCheck, StringsAndStructuresParseToTheSameValues) {
  std::vector<std::string> texts = {"",           "plain",
                                    "q\"b\\s/",   std::string("\0\x01\x1f\x7f", 4),
                                    "\b\f\n\r\t", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"};
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // Staying below 0x80 keeps each random string valid UTF-8, which the oracle demands, while
    // still drawing quotes, backslashes and control characters.
    for (int k = 0; k < 12; ++k) s.push_back(static_cast<char>(rng() % 0x80));
    texts.push_back(s);
  }
  for (const auto& s : texts) {
    std::string out;
    append_quoted(out, s);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), s) << out;
  }
  std::map<std::string, std::vector<std::pair<int32_t, double>>> value = {
      {"a", {{1, 0.5}, {-7, 1e300}}}, {"", {}}, {"\n", {{INT32_MIN, -0.0}}}};
  for (auto layout : {Layout::Compact, Layout::Pretty}) {
    std::string text = to_text(value, layout);
    auto parsed = nlohmann::json::parse(text);
    // Looking up an absent key with operator[] inserts a null into the parsed object, so sizes are
    // compared before any lookup.
    ASSERT_EQ(parsed.size(), value.size()) << text;
    for (const auto& [k, list] : value) {
      ASSERT_EQ(parsed[k].size(), list.size()) << text;
      for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(parsed[k][i][0].get<int32_t>(), list[i].first) << text;
        EXPECT_EQ(parsed[k][i][1].get<double>(), list[i].second) << text;
      }
    }
  }
}

}  // namespace
}  // namespace json
