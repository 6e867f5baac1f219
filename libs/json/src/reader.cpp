/*
 * Reads JSON text held in memory by moving one cursor, p_, towards end_, with the caller asking
 * for the value it expects next. A typed read looks at the first byte of the value, then either
 * takes the token or describes what stands there and fails. Arrays and objects are read as a begin
 * call, repeated next calls and an end call, and the depth raised at the begin is lowered at the
 * end. Strings come back as views, either into the input or into the shared scratch_ buffer, so a
 * view may be overwritten by a later string. Failures pass through fail_at, which works out line
 * and column only then and throws, so the cursor carries no position counters.
 */
#include "json/reader.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/writer.hpp"

namespace json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes of the eight at s that end a plain run of string text ('"', '\\', a control or a byte
// of a multi-byte sequence) have their top bit set in the result; the lowest set bit is exact
// (above it a borrow may mark more).
uint64_t string_stops8(const char* s) {
  // The caller must have eight readable bytes at s; memcpy lets s have any alignment. Multiplying
  // kOnes by a byte value repeats that value in all eight places.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t x;
  std::memcpy(&x, s, 8);
  // A zero byte borrows when 1 is taken from it, which sets its top bit, while `& ~v` drops bytes
  // whose top bit was set before. XOR with a repeated character turns each match into such a zero
  // byte.
  auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // The same trick with 0x20: 0x1F - 0x20 leaves 0xFF and is marked, 0x20 - 0x20 leaves 0 and is
  // not. Bytes from 0x80 up are excluded here, but the plain `x` in the result marks them.
  const uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  return (below_space | zero_byte(x ^ (kOnes * '"')) | zero_byte(x ^ (kOnes * '\\')) | x) & kHigh;
}

// Byte order of the words above: the first byte in memory is the lowest.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Length of the UTF-8 sequence at p, or 0 when it is not valid UTF-8.
size_t utf8_sequence(const char* p, const char* end) {
  // p must be before end, since the first byte is read before any length test.
  auto at = [&](int k) { return static_cast<unsigned char>(p[k]); };
  unsigned char b0 = at(0);
  size_t need;
  // Bounds for the second byte only; later bytes may be anything in 0x80..0xBF. The first byte
  // narrows them below.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
    // would encode a surrogate, U+D800..U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would pass
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < need) return 0;
  for (size_t k = 1; k < need; ++k) {
    unsigned char b = at(static_cast<int>(k));
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
  }
  return need;
}

// Does not check cp: the caller has to rule out lone surrogates and values above U+10FFFF. Example
// for three bytes: 0x20AC gives 0xE0|0x2, 0x80|0x02, 0x80|0x2C, that is E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A text as a debugging literal for messages: quotes, backslashes and controls escaped.
std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\u{");
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The text is borrowed, so it must outlive the reader and the views that parse_string returns into
// it. begin_ stays at the start because fail_at counts lines from there.
Reader::Reader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// --- failures ----------------------------------------------------------------------------------

void Reader::fail_at(const char* consumed_end, std::string message) const {
  size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < consumed_end;) {
    const void* nl = std::memchr(q, '\n', static_cast<size_t>(consumed_end - q));
    if (!nl) break;
    ++line;
    q = static_cast<const char*>(nl) + 1;
    line_start = q;
  }
  throw ReadFailure(
      Error{std::move(message), line, static_cast<size_t>(consumed_end - line_start)});
}

void Reader::fail(std::string message) const { fail_at(p_, std::move(message)); }

// For a byte that was looked at but not stepped over: the position includes it, as if it had been
// read. At the end of the text there is no such byte, so the position is the end itself.
void Reader::fail_peek(std::string message) const {
  fail_at(p_ < end_ ? p_ + 1 : end_, std::move(message));
}

// describe_next consumes the scalar before fail takes the position, so reading a boolean from `12`
// reports column 2, the end of the number. If the value is itself malformed, describe_next throws
// first and the syntax failure is the one reported.
void Reader::fail_invalid_type(std::string_view expecting) {
  std::string unexpected = describe_next();
  fail("invalid type: " + unexpected + ", expected " + std::string(expecting));
}

void Reader::fail_invalid_length(size_t count, std::string_view expecting) {
  fail("invalid length " + std::to_string(count) + ", expected " + std::string(expecting));
}

void Reader::fail_float_type(double value, std::string_view expecting) const {
  fail("invalid type: floating point `" + format_f64(value) + "`, expected " +
       std::string(expecting));
}

// n must hold an integer; any type other than U64 is printed from n.i.
void Reader::fail_integer_value(const Number& n, std::string_view expecting) const {
  std::string value = n.type == Number::Type::U64 ? std::to_string(n.u) : std::to_string(n.i);
  fail("invalid value: integer `" + value + "`, expected " + std::string(expecting));
}

void Reader::fail_unknown_variant(std::string_view name,
                                  std::span<const std::string_view> names) const {
  // Appended piece by piece: g++ 12 warns (-Wrestrict, a false positive) about `"x" + string`.
  std::string m = "unknown variant `";
  // The ending depends on how many names there are: none, "expected `a`", "expected `a` or `b`",
  // or "expected one of `a`, `b`, `c`".
  m.append(name).append("`, ");
  if (names.empty()) {
    m += "there are no variants";
  } else if (names.size() == 1) {
    m.append("expected `").append(names[0]).append("`");
  } else if (names.size() == 2) {
    m.append("expected `").append(names[0]).append("` or `").append(names[1]).append("`");
  } else {
    m += "expected one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) m += ", ";
      m.append("`").append(names[i]).append("`");
    }
  }
  fail(std::move(m));
}

void Reader::fail_duplicate(std::string_view name) const {
  fail("duplicate field `" + std::string(name) + "`");
}

void Reader::fail_missing(std::string_view name) const {
  fail("missing field `" + std::string(name) + "`");
}

// --- tokens ------------------------------------------------------------------------------------

void Reader::fail_colon() const {
  if (p_ == end_) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

void Reader::fail_eof_value() const { fail_peek("EOF while parsing a value"); }

// The level is counted before the test, so the container that brings depth_ to kMaxDepth is
// already refused. Callers do this before stepping over the bracket, so that fail_peek's position
// includes the bracket once.
void Reader::enter() {
  if (++depth_ >= kMaxDepth) fail_peek("recursion limit exceeded");
}

// The first letter has been taken by the caller; rest is what must follow. A wrong byte is stepped
// over before the failure, so `nulx` is reported at column 4. What comes after the word is not
// looked at.
void Reader::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (p_ == end_) fail_at(end_, "EOF while parsing a value");
    if (*p_ != c) {
      ++p_;
      fail("expected ident");
    }
    ++p_;
  }
}

// The usual shapes, in one pass: an integer of at most 19 digits, or a fraction without exponent
// whose digits make at most 19 and whose value the quick float path below reads exactly. Anything
// else (an exponent, more digits, a malformed number) is read again from its start by
// parse_number_full, which gives the same value, or the failure, for every number.
Number Reader::parse_number() {
  // p_ moves only on success, so the fallbacks to parse_number_full start again at the first byte
  // of the number.
  detail::PlainDecimal plain;
  if (!detail::scan_plain_decimal(p_, end_, 19, plain)) return parse_number_full();
  Number n;
  n.negative = plain.negative;
  const uint64_t m = plain.digits;
  if (plain.fraction) {
    n.type = Number::Type::F64;
    n.f = plain.fraction_value();
  } else if (!n.negative) {
    n.type = Number::Type::U64;
    n.u = m;
  } else {
    // The magnitude is compared before negating: -9223372036854775809 has only 19 digits but does
    // not fit int64_t, and the full parser turns it into a double.
    if (m > uint64_t{1} << 63) return parse_number_full();
    n.type = Number::Type::I64;
    // 2^63 has no positive int64_t form to negate, hence the separate INT64_MIN. I64 is used only
    // for numbers with a minus sign, so an I64 of 0 means the text was `-0`; the float reads rely
    // on this.
    n.i = m == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(m);
  }
  p_ = plain.end;
  return n;
}

// Needs p_ on a '-' or a digit, as the callers have checked. It works on a local p and stores it
// in p_ before each failure and once the whole number is scanned.
Number Reader::parse_number_full() {
  const char* start = p_;
  const char* p = p_;
  const char* const end = end_;
  Number n;
  if (*p == '-') {
    n.negative = true;
    ++p;
    if (p == end) {
      p_ = p;
      fail_at(end_, "EOF while parsing a value");
    }
    if (!is_digit(*p)) {
      p_ = p + 1;
      fail("invalid number");
    }
  }
  uint64_t mantissa = 0;
  bool is_float = false;
  int int_digits = 0;  // significant digits before the point
  // All digits as one integer while they fit (at most 19), for the quick float path.
  uint64_t all_digits = 0;
  int digit_count = 0;
  int frac_digits = 0;
  // A leading zero must stand alone, so `01` fails at the 1. int_digits stays 0 here, which the
  // range test further down uses to tell that the first significant digit, if there is one, is in
  // the fraction.
  if (*p == '0') {
    ++p;
    digit_count = 1;
    if (p < end && is_digit(*p)) {
      p_ = p;
      fail_peek("invalid number");
    }
  } else {
    while (p < end && is_digit(*p)) {
      unsigned d = static_cast<unsigned>(*p - '0');
      // The division tests for overflow without causing it: after 1844674407370955161 a final 5
      // still fits, giving 2^64 - 1, and a 6 does not. Once a digit has been dropped, mantissa no
      // longer matches the text; is_float and a digit_count above 19 keep it from being used.
      if (int_digits < 19 || mantissa <= (UINT64_MAX - d) / 10) {  // 19 digits always fit
        mantissa = mantissa * 10 + d;
      } else {
        is_float = true;  // beyond 64 bits: read as a float
      }
      ++int_digits;
      ++p;
    }
    all_digits = mantissa;
    digit_count = int_digits;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) {
      p_ = p;
      fail_peek("invalid number");
    }
    while (p < end && is_digit(*p)) {
      unsigned d = static_cast<unsigned>(*p - '0');
      // Digits past the nineteenth are counted but not added, and the count then rules out the
      // quick path. Zeros count too: 0.05 gives all_digits 5, digit_count 3 and frac_digits 2.
      if (digit_count < 19) all_digits = all_digits * 10 + d;
      ++digit_count;
      ++frac_digits;
      ++p;
    }
    is_float = true;
  }
  long long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg_exp = false;
    if (p < end && (*p == '+' || *p == '-')) neg_exp = *p++ == '-';
    if (p == end) {
      p_ = p;
      fail_at(end_, "EOF while parsing a value");
    }
    if (!is_digit(*p)) {
      p_ = p + 1;
      fail("invalid number");
    }
    while (p < end && is_digit(*p)) {
      // Growth stops once the exponent reaches 10^9, so it stays below 10^10 and cannot overflow
      // however many digits follow. from_chars reads the exponent from the text, not from this
      // variable.
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (neg_exp) exponent = -exponent;
    is_float = true;
  }
  p_ = p;
  if (!is_float) {
    if (!n.negative) {
      n.type = Number::Type::U64;
      n.u = mantissa;
      return n;
    }
    // A larger negative magnitude falls through and is read as a double, just as a positive
    // integer beyond 64 bits is.
    if (mantissa <= uint64_t{1} << 63) {
      n.type = Number::Type::I64;
      n.i = mantissa == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(mantissa);
      return n;
    }
  }
  n.type = Number::Type::F64;
  // Quick path: digits and power of ten both exact doubles, so one correctly rounded operation
  // gives what from_chars gives.
  if (digit_count <= 19 && all_digits <= (uint64_t{1} << 53)) {
    // Each fraction digit moved into the integer costs one power of ten: 1.5e3 is 15 with e10 = 3
    // - 1 = 2, so 15 * 100. 10^22 is the largest power of ten that a double holds exactly, hence
    // the bounds.
    const long long e10 = exponent - frac_digits;
    if (e10 >= -22 && e10 <= 22) {
      double value = static_cast<double>(all_digits);
      value = e10 < 0 ? value / detail::kPow10[-e10] : value * detail::kPow10[e10];
      n.f = n.negative ? -value : value;
      return n;
    }
  }
  double value = 0.0;
  // The range starts at the sign, so value comes back already negated and needs no sign step,
  // unlike in the quick path.
  auto res = std::from_chars(start, p_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars says so for underflow as well: tell them apart by the decimal exponent of the
    // first significant digit, which lies far beyond ±300 either way.
    int frac_zeros = 0;  // zeros after the point before the first significant digit
    bool frac_nonzero = false;
    if (frac_digits > 0) {
      const char* q = start + (n.negative ? 1 : 0);
      while (*q != '.') ++q;
      for (++q; q < p_ && is_digit(*q); ++q) {
        if (*q != '0') {
          frac_nonzero = true;
          break;
        }
        ++frac_zeros;
      }
    }
    // Decimal exponent of the first significant digit: 1e400 gives 400 and fails as too large,
    // while 0.001e-400 gives -3 - 400 = -403 and becomes zero. With no significant digit at all it
    // is -1, which also leads to zero.
    long long first = int_digits > 0 ? int_digits - 1 + exponent
                                     : (frac_nonzero ? -(frac_zeros + 1) + exponent : -1);
    if (first >= 0) fail("number out of range");
    // An underflow is accepted as zero and keeps the sign of the text.
    value = n.negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != p_) {
    fail("invalid number");  // not reached for the grammar above
  }
  if (std::isinf(value)) fail("number out of range");
  n.f = value;
  return n;
}

// Handles one escape, with p just past the backslash; p is the caller's cursor and moves along. On
// failure it returns false and sets fail_pos and message, because a free function cannot call
// fail_at itself. With kKeep false the escape gets the same checks, but out is left untouched.
template <bool kKeep>
static bool parse_escape_into(const char*& p, const char* end, std::string& out,
                              const char*& fail_pos, const char*& message) {
  auto failed = [&](const char* at, const char* text) {
    fail_pos = at;
    message = text;
    return false;
  };
  if (p == end) return failed(end, "EOF while parsing a string");
  char e = *p++;
  char plain;
  switch (e) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      // Reads exactly four hex digits of either case. p has already passed a bad digit when the
      // failure is set, so the position includes it.
      auto hex4 = [&](uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
          if (p == end) return failed(end, "EOF while parsing a string");
          char c = *p++;
          uint32_t d;
          if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
          } else if (c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
          } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
          } else {
            return failed(p, "unexpected end of hex escape");
          }
          v = v * 16 + d;
        }
        return true;
      };
      uint32_t cp;
      if (!hex4(cp)) return false;
      // A low surrogate is valid only as the second half of a pair, so one found first is refused.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return failed(p, "invalid unicode code point");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (p == end) return failed(end, "EOF while parsing a string");
        // p stays put here, so p + 1 is what counts the unexpected byte in the position.
        if (*p != '\\') return failed(p + 1, "lone leading surrogate in hex escape");
        ++p;
        if (p == end) return failed(end, "EOF while parsing a string");
        if (*p != 'u') return failed(p + 1, "lone leading surrogate in hex escape");
        ++p;
        uint32_t low;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return failed(p, "invalid unicode code point");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if constexpr (kKeep) append_utf8(out, cp);
      return true;
    }
    default: return failed(p, "invalid escape");
  }
  if constexpr (kKeep) out.push_back(plain);
  return true;
}

// Starts just past the opening quote and leaves p_ just past the closing one. A plain string is
// returned as a view into the input, without a copy. Any other string is a view into scratch_,
// valid only until the next string that needs the slow path, so callers must compare or copy it
// before reading on.
std::string_view Reader::parse_string() {
  // The common case: no escape, control or non-ASCII byte before the closing quote.
  const char* const start = p_;
  const char* p = start;
  const char* const end = end_;
  // The lowest marked byte is the first one in memory only on little-endian machines; others use
  // just the byte loop below.
  if constexpr (kLittleEndian) {
    while (end - p >= 8) {
      uint64_t stops = string_stops8(p);
      if (stops == 0) {
        p += 8;
        continue;
      }
      // The mark of byte k is bit 8k + 7, so shifting by 3 gives k: a quote at byte 3 sets bit 31,
      // and 31 >> 3 is 3.
      p += std::countr_zero(stops) >> 3;
      if (*p == '"') {
        p_ = p + 1;
        return {start, static_cast<size_t>(p - start)};
      }
      return parse_string_slow(start, p);
    }
  }
  // Covers the last bytes, fewer than eight on little-endian machines. If the text ends before a
  // quote, the slow path is entered with p at end and reports it.
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      p_ = p + 1;
      return {start, static_cast<size_t>(p - start)};
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
  }
  return parse_string_slow(start, p);
}

// The rest of a string whose plain run from start ends at p.
std::string_view Reader::parse_string_slow(const char* start, const char* p) {
  p_ = p;
  // Replaces the previous contents, which ends the life of any earlier view into scratch_. The
  // plain bytes already scanned are copied here, so the loop continues at p and does not scan them
  // again.
  scratch_.assign(start, static_cast<size_t>(p_ - start));
  for (;;) {
    if (p_ == end_) fail_at(end_, "EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return scratch_;
    }
    if (c == '\\') {
      ++p_;
      const char* at = nullptr;
      const char* message = nullptr;
      if (!parse_escape_into<true>(p_, end_, scratch_, at, message)) fail_at(at, message);
      continue;
    }
    if (c < 0x20) {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // The sequence is checked and copied whole, so a multi-byte character cut off by the end of
      // the text fails here and not as a missing quote.
      size_t len = utf8_sequence(p_, end_);
      if (len == 0) {
        ++p_;
        fail("invalid unicode code point");
      }
      scratch_.append(p_, len);
      p_ += len;
      continue;
    }
    // c has passed the same tests, so the run holds at least one byte and the outer loop makes
    // progress.
    const char* run = p_;
    while (p_ < end_) {
      unsigned char d = static_cast<unsigned char>(*p_);
      if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
      ++p_;
    }
    scratch_.append(run, static_cast<size_t>(p_ - run));
  }
}

// Like parse_string it starts just past the opening quote, but it keeps nothing. Escapes still
// have to be decoded, since an escaped quote must not end the string and a bad escape must fail.
void Reader::skip_string() {
  for (;;) {
    if (p_ == end_) fail_at(end_, "EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      ++p_;
      const char* at = nullptr;
      const char* message = nullptr;
      if (!parse_escape_into<false>(p_, end_, scratch_, at, message)) fail_at(at, message);
      continue;
    }
    if (c < 0x20) {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++p_;
  }
}

// c must be the byte at p_. Numbers go through the full conversion although the result is dropped,
// so a skipped 1e400 is still refused as out of range.
void Reader::skip_scalar(char c) {
  switch (c) {
    case 'n':
      ++p_;
      parse_ident("ull");
      return;
    case 't':
      ++p_;
      parse_ident("rue");
      return;
    case 'f':
      ++p_;
      parse_ident("alse");
      return;
    case '"':
      ++p_;
      skip_string();
      return;
    default:
      if (c == '-' || is_digit(c)) {
        parse_number();
        return;
      }
      fail_peek("expected value");
  }
}

// Consumes what it describes: a whole scalar, but only the opening bracket of an array or object.
// The reader is therefore not fit for further reading, and the one use is on the way to a failure.
std::string Reader::describe_next() {
  char c = start_value();
  switch (c) {
    case 'n':
      ++p_;
      parse_ident("ull");
      return "null";
    case 't':
      ++p_;
      parse_ident("rue");
      return "boolean `true`";
    case 'f':
      ++p_;
      parse_ident("alse");
      return "boolean `false`";
    case '"': {
      ++p_;
      return "string " + debug_quoted(parse_string());
    }
    case '[': ++p_; return "sequence";
    case '{': ++p_; return "map";
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    Number n = parse_number();
    switch (n.type) {
      case Number::Type::U64: return "integer `" + std::to_string(n.u) + "`";
      case Number::Type::I64: return "integer `" + std::to_string(n.i) + "`";
      case Number::Type::F64: return "floating point `" + format_f64(n.f) + "`";
    }
  }
  fail_peek("expected value");
}

// --- scalars -----------------------------------------------------------------------------------

bool Reader::read_bool() {
  char c = start_value();
  // One length test covers both words. A `true` that ends the text has only four bytes left and is
  // read by the letter-by-letter path below, which also produces the failure for a misspelt word.
  if (end_ - p_ >= 5) {
    if (std::memcmp(p_, "true", 4) == 0) {
      p_ += 4;
      return true;
    }
    if (std::memcmp(p_, "false", 5) == 0) {
      p_ += 5;
      return false;
    }
  }
  if (c == 't') {
    ++p_;
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++p_;
    parse_ident("alse");
    return false;
  }
  fail_invalid_type("a boolean");
}

Number Reader::read_number(std::string_view expecting) {
  char c = start_value();
  if (c == '-' || is_digit(c)) return parse_number();
  fail_invalid_type(expecting);
}

double Reader::read_f64_checked() {
  Number n = read_number("f64");
  switch (n.type) {
    case Number::Type::U64: return static_cast<double>(n.u);
    // A double has a negative zero and an integer has not, so `-0` gets its sign back here.
    case Number::Type::I64: return n.i == 0 ? -0.0 : static_cast<double>(n.i);
    case Number::Type::F64: return n.f;
  }
  return 0.0;
}

float Reader::read_f32_checked() {
  Number n = read_number("f32");
  switch (n.type) {
    // Going through double first could round twice and end on a neighbouring float.
    case Number::Type::U64: return static_cast<float>(n.u);  // rounded once, from the integer
    case Number::Type::I64: return n.i == 0 ? -0.0f : static_cast<float>(n.i);
    case Number::Type::F64: return detail::narrow_to_f32(n.f);
  }
  return 0.0f;
}

std::string_view Reader::read_string(std::string_view expecting) {
  char c = start_value();
  if (c != '"') fail_invalid_type(expecting);
  ++p_;
  return parse_string();
}

// On false the value is still there for the next read. A value that starts with n can only be
// null, so from that byte on a mismatch is a failure and not a false.
bool Reader::read_null_if_present_checked() {
  char c = start_value();
  if (c != 'n') return false;
  if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
    p_ += 4;
    return true;
  }
  ++p_;
  parse_ident("ull");
  return true;
}

void Reader::read_null(std::string_view expecting) {
  char c = start_value();
  if (c != 'n') fail_invalid_type(expecting);
  ++p_;
  parse_ident("ull");
}

// --- skipping ----------------------------------------------------------------------------------

void Reader::skip_value() {
  char c = start_value();
  if (c != '[' && c != '{') {
    skip_scalar(c);
    return;
  }
  // The stack must hold only containers opened by this call, because its being empty is what ends
  // the loop.
  skip_stack_.clear();
  // The key of an object member has been read: read its colon and the start of its value.
  auto member_value = [&]() -> char {
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing an object");
    if (*p_ != ':') fail_peek("expected `:`");
    ++p_;
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing a value");
    return *p_;
  };
  for (;;) {
    // c is the first byte of a value at p_.
    bool closed = false;
    if (c == '[') {
      ++p_;
      skip_ws();
      if (p_ == end_) fail_peek("EOF while parsing a list");
      if (*p_ == ']') {
        ++p_;
        closed = true;
      } else {
        // A container is pushed only when it has content. The loop then restarts with c as the
        // first byte of its first element; an empty one counts as a finished value at once.
        skip_stack_.push_back('[');
        c = *p_;
        continue;
      }
    } else if (c == '{') {
      ++p_;
      skip_ws();
      if (p_ == end_) fail_peek("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        closed = true;
      } else {
        if (*p_ != '"') fail_peek("key must be a string");
        ++p_;
        skip_string();
        skip_stack_.push_back('{');
        c = member_value();
        continue;
      }
    } else {
      skip_scalar(c);
    }
    (void)closed;
    // After a value: close containers until one has a next element.
    for (;;) {
      // The value just finished was the outermost one. This comes before skip_ws, so white space
      // after it is left unread.
      if (skip_stack_.empty()) return;
      skip_ws();
      if (skip_stack_.back() == '[') {
        if (p_ == end_) fail_peek("EOF while parsing a list");
        if (*p_ == ']') {
          ++p_;
          skip_stack_.pop_back();
          continue;
        }
        if (*p_ != ',') fail_peek("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ == end_) fail_peek("EOF while parsing a value");
        // Tested here to give the comma its own message; otherwise the bracket would reach
        // skip_scalar as an "expected value".
        if (*p_ == ']') fail_peek("trailing comma");
        c = *p_;
        break;
      }
      if (p_ == end_) fail_peek("EOF while parsing an object");
      if (*p_ == '}') {
        ++p_;
        skip_stack_.pop_back();
        continue;
      }
      if (*p_ != ',') fail_peek("expected `,` or `}`");
      ++p_;
      skip_ws();
      if (p_ == end_) fail_peek("EOF while parsing a value");
      if (*p_ == '}') fail_peek("trailing comma");
      if (*p_ != '"') fail_peek("key must be a string");
      ++p_;
      skip_string();
      c = member_value();
      break;
    }
  }
}

// --- containers --------------------------------------------------------------------------------

char Reader::begin_container(std::string_view expecting) {
  char c = start_value();
  if (c != '[' && c != '{') fail_invalid_type(expecting);
  enter();
  ++p_;
  return c;
}

void Reader::begin_array_checked(std::string_view expecting) {
  char c = start_value();
  if (c != '[') fail_invalid_type(expecting);
  enter();
  ++p_;
}

// Pass first as true only for the first call after the begin, when no comma is due. True leaves p_
// at the element, which the caller must read or skip before the next call. False leaves the ']' in
// place for end_array_checked, which also lowers the depth.
bool Reader::next_element_checked(bool first) {
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing a list");
  if (*p_ == ']') return false;
  if (first) return true;
  if (*p_ != ',') fail_peek("expected `,` or `]`");
  ++p_;
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing a value");
  if (*p_ == ']') fail_peek("trailing comma");
  return true;
}

// May be called before the list is used up, and then fails on what is left, which is how too many
// elements are noticed.
void Reader::end_array_checked() {
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    leave();
    return;
  }
  // The comma is passed to see what it leads to: after reading only the 1 of `[1,2]` the failure
  // is "trailing characters" at the 2, while `[1,]` gives "trailing comma".
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') fail_peek("trailing comma");
  }
  fail_peek("trailing characters");
}

void Reader::begin_object(std::string_view expecting) {
  char c = start_value();
  if (c != '{') fail_invalid_type(expecting);
  enter();
  ++p_;
}

// Follows the same protocol as next_element_checked, with nullopt at the '}' that end_object will
// take. The key may be a view into scratch_, so match or copy it before reading a value that could
// contain strings.
std::optional<std::string_view> Reader::next_key_checked(bool first) {
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing an object");
  if (*p_ == '}') return std::nullopt;
  if (!first) {
    if (*p_ != ',') fail_peek("expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ == end_) fail_peek("EOF while parsing a value");
    if (*p_ == '}') fail_peek("trailing comma");
  }
  if (*p_ != '"') fail_peek("key must be a string");
  ++p_;
  std::string_view key = parse_string();
  // The colon has not been read yet; the flag records that it is still due before the value.
  colon_pending_ = true;
  return key;
}

void Reader::end_object() {
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    leave();
    return;
  }
  if (*p_ == ',') fail_peek("trailing comma");
  fail_peek("trailing characters");
}

// --- enumerations ------------------------------------------------------------------------------

VariantTag Reader::begin_variant(std::span<const std::string_view> names) {
  auto find = [&](std::string_view name) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (detail::same_text(names[i], name)) return i;
    }
    fail_unknown_variant(name, names);
  };
  char c = start_value();
  if (c == '"') {
    ++p_;
    return VariantTag{find(parse_string()), true};
  }
  if (c != '{') fail_peek("expected value");
  enter();
  ++p_;
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing a value");
  if (*p_ != '"') fail_invalid_type("variant identifier");
  ++p_;
  size_t index = find(parse_string());
  colon_pending_ = true;
  return VariantTag{index, false};
}

// Call it after begin_variant and before reading the data: a bare name has none, and the next read
// would otherwise take whatever follows the string.
void Reader::require_data(const VariantTag& tag, std::string_view kind) {
  if (tag.bare) fail("invalid type: unit variant, expected " + std::string(kind));
}

void Reader::end_variant(const VariantTag& tag) {
  // A bare name opened no container, so there is no bracket to take and no depth to give back.
  if (tag.bare) return;
  skip_ws();
  if (p_ == end_) fail_peek("EOF while parsing an object");
  // Exactly one member is allowed, so even a comma fails here.
  if (*p_ != '}') fail_peek("expected value");
  ++p_;
  leave();
}

// Call it once the outermost value has been read; the reads themselves do not look at what
// follows, so a text such as `1 2` is refused only here.
void Reader::finish() {
  skip_ws();
  if (p_ != end_) fail_peek("trailing characters");
}

}  // namespace json
