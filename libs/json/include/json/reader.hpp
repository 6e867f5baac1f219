#pragma once
// The JSON pull reader. Values are read in text order straight into their typed destination, so
// the first failure in reading order is the one reported, with its line and column. Unknown keys
// are skipped without recursion; values that are read may nest at most 127 arrays or objects.
//
// Every failure throws ReadFailure; use the entry points of codec.hpp, which turn it into a value.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/error.hpp"

namespace json {

inline constexpr int kMaxDepth = 128;  // the 128th nested level fails

// A JSON number token as it was read.
struct Number {
  enum class Type : uint8_t { U64, I64, F64 };
  Type type = Type::U64;
  bool negative = false;  // also for "-0", which is integer 0 but the float -0.0
  uint64_t u = 0;         // Type::U64
  int64_t i = 0;          // Type::I64 (negative values only)
  double f = 0.0;         // Type::F64: a fraction or exponent, or an integer beyond 64 bits
};

// The tag of an externally tagged enumeration as read by begin_variant.
struct VariantTag {
  size_t index = 0;   // position of the name in the list given to begin_variant
  bool bare = false;  // read from a JSON string (no data follows), else from {"Name": data}
};

class Reader {
 public:
  // The text is borrowed and must outlive the reader. Bytes and text follow the same rules.
  explicit Reader(std::string_view text);

  // --- scalars -------------------------------------------------------------------------------
  bool read_bool();
  Number read_number(std::string_view expecting);
  template <class Int>
  Int read_integer();
  double read_f64() {
    double value;
    if (quick_decimal(value)) return value;
    return read_f64_checked();
  }
  float read_f32() {
    float value;
    if (quick_decimal(value)) return value;
    return read_f32_checked();
  }
  // A JSON string; the view is valid until the next read. Fails "invalid type" for other kinds.
  std::string_view read_string(std::string_view expecting = "a string");
  void read_string(std::string& out) { out.assign(read_string()); }
  // Reads `null` and returns true, or returns false with nothing consumed.
  bool read_null_if_present() {
    if (!colon_pending_ && p_ != end_ && *p_ != 'n' && !is_ws(*p_)) return false;
    return read_null_if_present_checked();
  }
  // `null`, for unit data ("invalid type: ..., expected {expecting}" otherwise).
  void read_null(std::string_view expecting = "unit");

  // Passes over one whole value, checking its syntax, without nesting limit or recursion.
  void skip_value();

  // --- arrays and objects --------------------------------------------------------------------
  // begin_array/begin_object fail "invalid type: ..., expected {expecting}" for other kinds.
  void begin_array(std::string_view expecting) {
    // The usual shape inline: the bracket right there, or right after a pending colon.
    const char* p = p_;
    if (colon_pending_ && p != end_ && *p == ':') ++p;
    if ((p != p_) == colon_pending_ && p != end_ && *p == '[' && depth_ + 1 < kMaxDepth) {
      colon_pending_ = false;
      ++depth_;
      p_ = p + 1;
      return;
    }
    begin_array_checked(expecting);
  }
  // True when another element follows (`first` for the first call of this array); false at the
  // closing bracket, which end_array consumes.
  bool next_element(bool first) {
    const char* const from = p_;
    skip_ws();
    if (p_ != end_) {
      const char c = *p_;
      if (c == ']') return false;
      if (first) return true;
      if (c == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ != ']') return true;
      }
    }
    p_ = from;
    return next_element_checked(first);
  }
  // Consumes the closing bracket; more elements fail with "trailing characters".
  void end_array() {
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      leave();
      return;
    }
    end_array_checked();
  }

  void begin_object(std::string_view expecting);
  // The next key (read and unescaped; valid until the next read), or none at the closing brace.
  // The colon is read by the next value read or skip.
  std::optional<std::string_view> next_key(bool first) {
    // The usual shapes here; anything else (and every failure) takes the full path from the start.
    const char* const from = p_;
    skip_ws();
    if (p_ != end_) {
      const char c = *p_;
      if (c == '}') return std::nullopt;
      if (!first && c == ',') {
        ++p_;
        skip_ws();
      }
      if ((first || c == ',') && p_ != end_ && *p_ == '"') {
        ++p_;
        std::string_view key = parse_string();
        colon_pending_ = true;
        return key;
      }
    }
    p_ = from;
    return next_key_checked(first);
  }
  void end_object();

  // An array or object under the nesting limit: begin_container returns '[' or '{', having
  // consumed the bracket; other kinds fail with the invalid-type message.
  char begin_container(std::string_view expecting);

  // --- records -------------------------------------------------------------------------------
  // Reads a record in object form (keys in any order, unknown keys skipped, a repeated field
  // fails "duplicate field `{}`") or array form (the field values in declaration order). For
  // each field present, read_field(i) reads its value. Then, for each absent field in
  // declaration order, on_missing(i, array_form) says whether it may be absent; the first that
  // may not fails "missing field `{}`" (object) or "invalid length {}, expected {expecting}
  // with {} elements" (array). `expecting` is e.g. "struct RenderingWindow". At most 64 fields.
  template <class ReadField, class OnMissing>
  void read_record(std::string_view expecting, std::span<const std::string_view> names,
                   ReadField&& read_field, OnMissing&& on_missing);

  // --- enumerations (externally tagged) ------------------------------------------------------
  // Reads the variant name, from a JSON string or from the single key of an object (whose
  // colon it consumes). An unknown name fails "unknown variant `{}`, expected ...".
  VariantTag begin_variant(std::span<const std::string_view> names);
  // A variant without data: nothing more for a bare name, else the data must be null.
  void read_unit_data(const VariantTag& tag) {
    if (!tag.bare) read_null("unit");
  }
  // A variant with data read from a bare name fails "invalid type: unit variant, expected
  // {kind}" where kind is "struct variant", "tuple variant" or "newtype variant".
  void require_data(const VariantTag& tag, std::string_view kind);
  // Closes the object form: a further key fails with "expected value".
  void end_variant(const VariantTag& tag);

  // --- end of input and failures -------------------------------------------------------------
  // Only white space may follow the value ("trailing characters").
  void finish();

  // Fails with the message at the last consumed byte.
  [[noreturn]] void fail(std::string message) const;
  // Fails "invalid type: {what the next value is}, expected {expecting}", consuming a scalar.
  [[noreturn]] void fail_invalid_type(std::string_view expecting);
  [[noreturn]] void fail_invalid_length(size_t count, std::string_view expecting);
  // "invalid type: floating point `{}`, expected {}" and "invalid value: integer `{}`, ...".
  [[noreturn]] void fail_float_type(double value, std::string_view expecting) const;
  [[noreturn]] void fail_integer_value(const Number& n, std::string_view expecting) const;

  // The byte offset of the next unread byte (for callers that keep raw slices).
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }

 private:
  friend struct ReaderAccess;

  static bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  void skip_ws() {
    const char* p = p_;
    while (p < end_ && is_ws(*p)) {
      ++p;
      // A line break is mostly followed by indentation: pass its spaces eight at a time.
      if constexpr (std::endian::native == std::endian::little) {
        while (end_ - p >= 8) {
          uint64_t x;
          std::memcpy(&x, p, 8);
          x ^= 0x2020202020202020u;
          if (x != 0) {
            p += std::countr_zero(x) >> 3;
            break;
          }
          p += 8;
        }
      }
    }
    p_ = p;
  }
  // Skips white space (and a pending colon) and returns the next byte, failing "EOF while
  // parsing a value" at the end.
  char start_value() {
    if (colon_pending_) read_pending_colon();
    skip_ws();
    if (p_ == end_) fail_eof_value();
    return *p_;
  }
  void read_pending_colon() {
    colon_pending_ = false;
    skip_ws();
    if (p_ == end_ || *p_ != ':') fail_colon();
    ++p_;
  }
  [[noreturn]] void fail_eof_value() const;
  // The usual number shapes, read inline: an integer of at most 18 digits, or a fraction without
  // exponent of at most 19 digits whose value the one division below gives exactly. True with
  // the value (an integer rounded once into the float type, a fraction read as f64 and rounded
  // from it) and the number consumed; false with nothing consumed, for the full path to read.
  template <class Float>
  bool quick_decimal(Float& value);
  double read_f64_checked();
  float read_f32_checked();
  bool read_null_if_present_checked();
  void begin_array_checked(std::string_view expecting);
  void end_array_checked();
  std::optional<std::string_view> next_key_checked(bool first);
  bool next_element_checked(bool first);  // next_element with its failures
  [[noreturn]] void fail_colon() const;
  [[noreturn]] void fail_at(const char* consumed_end, std::string message) const;
  [[noreturn]] void fail_peek(std::string message) const;  // including the next byte
  void enter();  // one level deeper, or "recursion limit exceeded"
  void leave() { --depth_; }
  void parse_ident(std::string_view rest);  // the rest of null/true/false after the first byte
  Number parse_number();
  Number parse_number_full();       // every shape and failure of a number
  std::string_view parse_string();  // after the opening quote
  std::string_view parse_string_slow(const char* start, const char* p);
  void skip_string();  // after the opening quote
  void skip_scalar(char c);
  std::string describe_next();  // the "unexpected" part of an invalid-type message
  [[noreturn]] void fail_unknown_variant(std::string_view name,
                                         std::span<const std::string_view> names) const;
  [[noreturn]] void fail_duplicate(std::string_view name) const;
  [[noreturn]] void fail_missing(std::string_view name) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool colon_pending_ = false;
  std::string scratch_;           // unescaped strings
  std::vector<char> skip_stack_;  // open brackets of a value being skipped
};

// --- template bodies -------------------------------------------------------------------------

namespace detail {

// a == b for the short texts of keys, without a call.
inline bool same_text(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    uint64_t u, v;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return false;
    }
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  if (n >= 4) {
    uint32_t u, v, u2, v2;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    std::memcpy(&u2, x + n - 4, 4);
    std::memcpy(&v2, y + n - 4, 4);
    return u == v && u2 == v2;
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Exact powers of ten for the quick path of number reading.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr uint64_t kPow10Int[] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};

// The value of eight decimal digit values, one per byte, the first digit in the lowest byte.
inline uint64_t eight_digits(uint64_t v) {
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// The decimal digits from p on, added to m (which wraps beyond 19 digits); returns their end.
// Eight bytes at a time while eight are left.
inline const char* add_digits(const char* p, const char* end, uint64_t& m) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      const uint64_t d = x - 0x3030303030303030u;
      // The top bit of each byte that is no digit; the lowest marked byte is exact.
      const uint64_t stops = (d | (x + 0x4646464646464646u)) & 0x8080808080808080u;
      if (stops == 0) {
        m = m * 100000000 + eight_digits(d);
        p += 8;
        continue;
      }
      const int n = std::countr_zero(stops) >> 3;
      if (n != 0) m = m * kPow10Int[n] + eight_digits(d << (8 * (8 - n)));
      return p + n;
    }
  }
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) break;
    m = m * 10 + d;
  }
  return p;
}

// A number of the usual shapes, which the quick paths read in one pass: an integer, or a fraction
// without exponent whose digits make at most 19 and whose value one division gives exactly.
struct PlainDecimal {
  uint64_t digits = 0;  // all of them, the fraction's too
  size_t fraction_len = 0;
  bool negative = false;
  bool fraction = false;
  const char* end = nullptr;  // just past the number

  // The fraction's value: exact, as fraction_len <= 18 and digits <= 2^53.
  double fraction_value() const {
    const double d = static_cast<double>(digits) / kPow10[fraction_len];
    return negative ? -d : d;
  }
};

// Scans the number at p, whose integer part may have at most max_int_len digits. False when the
// number has another shape, or is malformed: the full path then reads it from its start.
inline bool scan_plain_decimal(const char* p, const char* end, size_t max_int_len,
                               PlainDecimal& out) {
  if (p == end) return false;
  out.negative = *p == '-';
  p += out.negative;
  const char* const digits = p;
  uint64_t m = 0;
  // One digit before the point is the usual shape of a fraction.
  if (end - p >= 2 && static_cast<unsigned char>(*p - '0') <= 9 && p[1] == '.') {
    m = static_cast<uint64_t>(*p - '0');
    ++p;
  } else {
    p = add_digits(p, end, m);
  }
  const size_t int_len = static_cast<size_t>(p - digits);
  if (int_len == 0 || int_len > max_int_len || (int_len > 1 && *digits == '0')) return false;
  out.fraction = p != end && *p == '.';
  if (!out.fraction) {
    if (p != end && (*p | 0x20) == 'e') return false;
  } else {
    const char* const fraction = ++p;
    p = add_digits(p, end, m);
    out.fraction_len = static_cast<size_t>(p - fraction);
    if (out.fraction_len == 0 || int_len + out.fraction_len > 19 || m > (uint64_t{1} << 53) ||
        (p != end && (*p | 0x20) == 'e'))
      return false;
  }
  out.digits = m;
  out.end = p;
  return true;
}

// Rounds to 32 bits without undefined behaviour: beyond the float range the value becomes
// infinite where rounding would carry it past the largest float.
inline float narrow_to_f32(double d) {
  constexpr double kInfinityEdge = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
  constexpr double kFloatMax = 0x1.fffffep127;
  if (d >= kInfinityEdge) return std::numeric_limits<float>::infinity();
  if (d <= -kInfinityEdge) return -std::numeric_limits<float>::infinity();
  if (d > kFloatMax) return std::numeric_limits<float>::max();
  if (d < -kFloatMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

}  // namespace detail

template <class Float>
bool Reader::quick_decimal(Float& value) {
  const char* p = p_;
  const char* const end = end_;
  if (colon_pending_) {
    if (p == end || *p != ':') return false;
    ++p;
  }
  detail::PlainDecimal number;
  if (!detail::scan_plain_decimal(p, end, 18, number)) return false;
  if (!number.fraction) {
    // An integer: rounded once into the float type; "-0" is the negative zero.
    const uint64_t m = number.digits;
    if (!number.negative)
      value = static_cast<Float>(m);
    else
      value = m == 0 ? -Float{0} : static_cast<Float>(-static_cast<int64_t>(m));
  } else if constexpr (std::is_same_v<Float, float>) {
    value = detail::narrow_to_f32(number.fraction_value());
  } else {
    value = number.fraction_value();
  }
  colon_pending_ = false;
  p_ = number.end;
  return true;
}

// The expectation of an integer type: "u32", "i64", ...
template <class Int>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<Int>;
  switch (sizeof(Int)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class Int>
Int Reader::read_integer() {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  constexpr std::string_view name = integer_name<Int>();
  Number n = read_number(name);
  if (n.type == Number::Type::F64) fail_float_type(n.f, name);
  if (n.type == Number::Type::U64) {
    if (n.u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) fail_integer_value(n, name);
    return static_cast<Int>(n.u);
  }
  if constexpr (std::is_signed_v<Int>) {
    if (n.i < static_cast<int64_t>(std::numeric_limits<Int>::min())) fail_integer_value(n, name);
    return static_cast<Int>(n.i);
  } else {
    if (n.i != 0) fail_integer_value(n, name);  // "-0" is zero
    return 0;
  }
}

template <class ReadField, class OnMissing>
void Reader::read_record(std::string_view expecting, std::span<const std::string_view> names,
                         ReadField&& read_field, OnMissing&& on_missing) {
  const size_t n = names.size();
  char open = begin_container(expecting);
  if (open == '{') {
    uint64_t seen = 0;
    size_t guess = 0;  // keys usually come in declaration order
    for (bool first = true;; first = false) {
      std::optional<std::string_view> key = next_key(first);
      if (!key) break;
      size_t index = n;
      if (guess < n && detail::same_text(names[guess], *key)) {
        index = guess;
      } else {
        for (size_t i = 0; i < n; ++i) {
          if (detail::same_text(names[i], *key)) {
            index = i;
            break;
          }
        }
      }
      if (index == n) {
        skip_value();
        continue;
      }
      if (seen & (uint64_t{1} << index)) fail_duplicate(names[index]);
      seen |= uint64_t{1} << index;
      guess = index + 1;
      read_field(index);
    }
    end_object();
    for (size_t i = 0; i < n; ++i) {
      if (!(seen & (uint64_t{1} << i)) && !on_missing(i, false)) fail_missing(names[i]);
    }
    return;
  }
  size_t count = 0;
  for (; count < n; ++count) {
    if (!next_element(count == 0)) break;
    read_field(count);
  }
  if (count < n) {
    end_array();
    for (size_t i = count; i < n; ++i) {
      if (!on_missing(i, true)) {
        fail_invalid_length(count, std::string(expecting) + " with " + std::to_string(n) +
                                       (n == 1 ? " element" : " elements"));
      }
    }
    return;
  }
  end_array();
}

}  // namespace json
