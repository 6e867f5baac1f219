#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace json {
namespace {

// Room for a float text: a sign, 17 digits, a point and up to six zeros, or an exponent; the
// layout below copies whole blocks of kDigitRoom and kZeroRoom bytes and keeps the needed part.
constexpr size_t kDigitRoom = 24;
constexpr size_t kZeroRoom = 16;
constexpr size_t kFloatRoom = 1 + 2 + kZeroRoom + kDigitRoom + 8;

// The shortest round-trip digits of a positive finite value and the decimal exponent of the
// first digit: `n` digits in `digits`.
struct Decimal {
  char digits[2 * kDigitRoom] = {};
  int n = 0;
  int exp = 0;
};

template <class F>
struct FloatTraits;
// Wide: holds mantissa * 5^kMaxK * 4 and 2^(kMaxShift + 2).
template <>
struct FloatTraits<float> {
  using Bits = uint32_t;
  using Wide = uint64_t;
  static constexpr int kMantissa = 23;
  static constexpr int kMaxK = 12;
  static constexpr int kMaxShift = 60;
};
template <>
struct FloatTraits<double> {
  using Bits = uint64_t;
  __extension__ typedef unsigned __int128 Wide;
  static constexpr int kMantissa = 52;
  static constexpr int kMaxK = 20;
  static constexpr int kMaxShift = 100;
};

// The digits as std::to_chars finds them, read back from its scientific form.
template <class F>
void decimal_from_to_chars(F value, Decimal& d) {
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  d.n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.n++] = *p;
    ++p;
  }
  int exp = 0;
  ++p;  // 'e'
  bool neg_exp = *p == '-';
  ++p;  // sign
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  d.exp = neg_exp ? -exp : exp;
}

// A quick exact search for the shortest digits of values below 2^(mantissa bits + 1) that are
// not too small: the fewest decimals k for which the nearest multiple of 10^-k reads back as the
// value, which is what std::to_chars finds for such values (no multiple of ten can be nearer
// than the integer part's last digit when a unit in the last place is at most 1). Exact
// arithmetic on the value scaled by 2^s; gives up (false) on ties, on boundaries and beyond its
// range, where std::to_chars decides instead.
template <class F>
bool decimal_quick(F value, Decimal& d) {
  using T = FloatTraits<F>;
  typename T::Bits bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> T::kMantissa);  // the sign bit is clear
  if (biased == 0) return false;                              // subnormal
  const uint64_t frac = static_cast<uint64_t>(bits) & ((uint64_t{1} << T::kMantissa) - 1);
  const uint64_t mant = frac | (uint64_t{1} << T::kMantissa);
  constexpr int kBias = (1 << (sizeof(F) * 8 - T::kMantissa - 2)) - 1;
  const int e2 = biased - kBias - T::kMantissa;  // value = mant * 2^e2
  if (e2 > 0) return false;
  const int s0 = -e2;
  if (s0 > T::kMaxShift) return false;
  const bool lower_gap_halves = frac == 0 && biased > 1;

  using Wide = typename T::Wide;
  Wide n = mant;      // value * 10^k * 2^s
  uint64_t five = 1;  // 5^k: a unit in the last place, scaled the same way
  for (int k = 0; k <= T::kMaxK; ++k, n *= 5, five *= 5) {
    const int s = s0 - k;
    uint64_t m;
    if (s == 0) {
      if constexpr (sizeof(Wide) > 8) {
        if (n > UINT64_MAX) return false;
      }
      m = static_cast<uint64_t>(n);
    } else {
      const Wide one = Wide{1} << s;
      Wide q = n >> s;
      const Wide r = n - (q << s);
      const Wide twice = r << 1;
      if (twice == one) {
        // Halfway between two candidates: std::to_chars decides when either could read back.
        if (twice > five) continue;
        return false;
      }
      Wide dist;
      bool below;
      if (twice > one) {
        ++q;
        dist = one - r;
        below = false;
      } else {
        dist = r;
        below = true;
      }
      // Reads back as the value when nearer than half a unit in the last place (a quarter on
      // the side of a smaller binade).
      const Wide scaled = below && lower_gap_halves ? dist << 2 : dist << 1;
      if (scaled == five) return false;  // exactly on the rounding boundary
      if (scaled > five) continue;
      if constexpr (sizeof(Wide) > 8) {
        if (q > UINT64_MAX) return false;
      }
      m = static_cast<uint64_t>(q);
    }
    int stripped = 0;
    if (k == 0) {
      while (m >= 10 && m % 10 == 0) {
        m /= 10;
        ++stripped;
      }
    }
    auto res = std::to_chars(d.digits, d.digits + kDigitRoom, m);
    d.n = static_cast<int>(res.ptr - d.digits);
    d.exp = d.n - 1 + stripped - k;
    return true;
  }
  return false;
}

// Lays out the shortest round-trip digits of a value: positional when the decimal exponent of
// the first digit lies in lo..hi, else one digit, the rest after a point, and the exponent with
// its sign. At most kFloatRoom bytes.
template <class F>
char* put_float(char* p, F value, int lo, int hi) {
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (std::signbit(value)) {
    *p++ = '-';
    value = -value;
  }
  Decimal d;
  if (value == 0) {
    d.digits[0] = '0';
    d.n = 1;
    d.exp = 0;
  } else if (!decimal_quick(value, d)) {
    decimal_from_to_chars(value, d);
  }
  const char* digits = d.digits;
  const int n = d.n;
  const int exp = d.exp;

  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      int whole = exp + 1;
      if (n <= whole) {
        std::memcpy(p, digits, kDigitRoom);
        p += n;
        std::memset(p, '0', kZeroRoom);
        p += whole - n;
        *p++ = '.';
        *p++ = '0';
      } else {
        std::memcpy(p, digits, kDigitRoom);
        p += whole;
        *p++ = '.';
        std::memcpy(p, digits + whole, kDigitRoom);
        p += n - whole;
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', kZeroRoom);
      p += -exp - 1;
      std::memcpy(p, digits, kDigitRoom);
      p += n;
    }
    return p;
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, kDigitRoom);
    p += n - 1;
  }
  *p++ = 'e';
  *p++ = exp < 0 ? '-' : '+';
  return std::to_chars(p, p + 8, exp < 0 ? -exp : exp).ptr;
}

char* put_f64(char* p, double value) { return put_float(p, value, -5, 15); }
char* put_f32(char* p, float value) { return put_float(p, value, -6, 12); }

// 0: as it is; 1: two-letter escape; 2: \u00xx.
constexpr char kEscape[256] = {
    2, 2, 2,   2, 2, 2, 2, 2, 'b', 't', 'n', 2, 'f',  'r', 2, 2,  //
    2, 2, 2,   2, 2, 2, 2, 2, 2,   2,   2,   2, 2,    2,   2, 2,  //
    0, 0, '"', 0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, 0,    0,   0, 0,  //
    0, 0, 0,   0, 0, 0, 0, 0, 0,   0,   0,   0, '\\', 0,   0, 0,  //
};

// True when none of the eight bytes needs an escape (a control, '"' or '\\').
template <class Word>
bool plain_word(const char* s) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101u);
  constexpr Word kHigh = static_cast<Word>(0x8080808080808080u);
  Word x;
  std::memcpy(&x, s, sizeof x);
  auto zero_byte = [&](Word v) { return (v - kOnes) & ~v & kHigh; };
  const Word control = (x - kOnes * 0x20) & ~x & kHigh;
  return (control | zero_byte(x ^ (kOnes * '"')) | zero_byte(x ^ (kOnes * '\\'))) == 0;
}
bool plain8(const char* s) { return plain_word<uint64_t>(s); }
bool plain4(const char* s) { return plain_word<uint32_t>(s); }

// The quoted text with its escapes, byte by byte.
[[gnu::noinline]] char* put_quoted_escaping(char* p, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    char e = kEscape[c];
    if (e == 0) {
      *p++ = ch;
      continue;
    }
    *p++ = '\\';
    if (e == 2) {
      p[0] = 'u';
      p[1] = '0';
      p[2] = '0';
      p[3] = kHex[c >> 4];
      p[4] = kHex[c & 15];
      p += 5;
    } else {
      *p++ = e;
    }
  }
  *p++ = '"';
  return p;
}

// The JSON string literal of the text at p: at most 2 + 6 * size bytes. Most texts need no
// escape: they are checked a word at a time (the last word overlapping) and copied whole.
inline char* put_quoted(char* p, std::string_view text) {
  const size_t size = text.size();
  const char* s = text.data();
  if (size >= 8) {
    bool plain = plain8(s + size - 8);
    for (size_t i = 0; plain && i + 8 < size; i += 8) plain = plain8(s + i);
    if (!plain) return put_quoted_escaping(p, text);
    *p++ = '"';
    if (size <= 16) {
      std::memcpy(p, s, 8);
      std::memcpy(p + size - 8, s + size - 8, 8);
    } else {
      std::memcpy(p, s, size);
    }
  } else if (size >= 4) {
    if (!plain4(s) || !plain4(s + size - 4)) return put_quoted_escaping(p, text);
    *p++ = '"';
    std::memcpy(p, s, 4);
    std::memcpy(p + size - 4, s + size - 4, 4);
  } else {
    for (size_t i = 0; i < size; ++i) {
      if (kEscape[static_cast<unsigned char>(s[i])] != 0) return put_quoted_escaping(p, text);
    }
    *p++ = '"';
    for (size_t i = 0; i < size; ++i) p[i] = s[i];
  }
  p += size;
  *p++ = '"';
  return p;
}

// Texts up to this size are composed on the stack and appended at once.
constexpr size_t kShortText = 48;
constexpr size_t kQuotedRoom = 2 + 6 * kShortText;

}  // namespace

void append_f64(std::string& out, double value) {
  char buf[kFloatRoom];
  out.append(buf, static_cast<size_t>(put_f64(buf, value) - buf));
}

void append_f32(std::string& out, float value) {
  char buf[kFloatRoom];
  out.append(buf, static_cast<size_t>(put_f32(buf, value) - buf));
}

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

std::string format_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

void append_quoted(std::string& out, std::string_view text) {
  if (text.size() <= kShortText) {
    char buf[kQuotedRoom];
    out.append(buf, static_cast<size_t>(put_quoted(buf, text) - buf));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, static_cast<size_t>(p - run));
    out.push_back('\\');
    if (e == 2) {
      unsigned char c = static_cast<unsigned char>(*p);
      const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 5);
    } else {
      out.push_back(e);
    }
    run = p + 1;
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
}

// Each call composes its piece in the writer's pending buffer: what goes before the value (comma,
// line break, indentation), then the value itself. Deeper than kInlineDepth, and for texts
// longer than kShortText, the pending bytes go out and the part is appended directly.

namespace {
constexpr int kInlineDepth = 24;
constexpr size_t kBeforeRoom = 2 + 2 * kInlineDepth;
constexpr size_t kKeyRoom = kBeforeRoom + kQuotedRoom + 2;

// A line break and the indentation of `depth` levels (at most kInlineDepth) at p.
char* put_line_break(char* p, int depth) {
  static constexpr char kSpaces[2 * kInlineDepth + 1] =
      "                                                ";
  *p++ = '\n';
  std::memcpy(p, kSpaces, 2 * kInlineDepth);
  return p + 2 * depth;
}
}  // namespace

void Writer::break_line(int depth) {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth) * 2, ' ');
}

// Appends directly to out_, after the composed bytes.
void Writer::before_value() {
  flush();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_.push_back(',');
  if (layout_ == Layout::Pretty) break_line(depth_);
  first_ = false;
}

// Writes what goes before a value into buf (at most kBeforeRoom bytes) and returns its end.
inline char* Writer::put_before_value(char* buf) {
  if (after_key_) {
    after_key_ = false;
    return buf;
  }
  if (depth_ == 0) return buf;
  if (depth_ > kInlineDepth) return put_before_value_deep(buf);
  char* p = buf;
  if (!first_) *p++ = ',';
  if (layout_ == Layout::Pretty) p = put_line_break(p, depth_);
  first_ = false;
  return p;
}

// A line break and the indentation of the level, for closing brackets (at most kBeforeRoom + 1).
char* Writer::put_close(char* buf, char bracket) {
  if (depth_ > kInlineDepth) return put_close_deep(buf, bracket);
  --depth_;
  char* p = buf;
  if (!first_ && layout_ == Layout::Pretty) p = put_line_break(p, depth_);
  *p++ = bracket;
  first_ = false;
  return p;
}

// Deeper than kInlineDepth the line break and indentation are appended directly.
// The composed bytes up to buf go out first; the piece then starts anew in the empty buffer.
[[gnu::noinline]] char* Writer::put_before_value_deep(char* buf) {
  used_ = static_cast<size_t>(buf - pending_);
  before_value();
  return pending_ + used_;
}

[[gnu::noinline]] char* Writer::put_close_deep(char* buf, char bracket) {
  --depth_;
  if (!first_ && layout_ == Layout::Pretty) {
    used_ = static_cast<size_t>(buf - pending_);
    flush();
    break_line(depth_);
    buf = pending_;
  }
  *buf = bracket;
  first_ = false;
  return buf + 1;
}

void Writer::null_value() {
  char* p = put_before_value(room(kBeforeRoom + 4));
  std::memcpy(p, "null", 4);
  commit(p + 4);
}

void Writer::bool_value(bool value) {
  char* p = put_before_value(room(kBeforeRoom + 5));
  if (value) {
    std::memcpy(p, "true", 4);
    p += 4;
  } else {
    std::memcpy(p, "false", 5);
    p += 5;
  }
  commit(p);
}

void Writer::int_value(int64_t value) {
  char* p = put_before_value(room(kBeforeRoom + 24));
  commit(std::to_chars(p, p + 24, value).ptr);
}

void Writer::uint_value(uint64_t value) {
  char* p = put_before_value(room(kBeforeRoom + 24));
  commit(std::to_chars(p, p + 24, value).ptr);
}

void Writer::f64_value(double value) {
  char* p = put_before_value(room(kBeforeRoom + kFloatRoom));
  commit(put_f64(p, value));
}

void Writer::f32_value(float value) {
  char* p = put_before_value(room(kBeforeRoom + kFloatRoom));
  commit(put_f32(p, value));
}

void Writer::string_value(std::string_view value) {
  if (value.size() > kShortText) {
    before_value();
    append_quoted(out_, value);
    return;
  }
  char* p = put_before_value(room(kBeforeRoom + kQuotedRoom));
  commit(put_quoted(p, value));
}

void Writer::begin_object() {
  char* p = put_before_value(room(kBeforeRoom + 1));
  *p++ = '{';
  ++depth_;  // before commit: an open container is no complete value
  first_ = true;
  commit(p);
}

// What goes before the value, the quoted name and its colon (at most kKeyRoom bytes; names up
// to kShortText bytes).
inline char* Writer::put_key(char* buf, std::string_view name) {
  char* p = put_quoted(put_before_value(buf), name);
  *p++ = ':';
  if (layout_ == Layout::Pretty) *p++ = ' ';
  return p;
}

void Writer::key(std::string_view name) {
  if (name.size() > kShortText) {
    before_value();
    append_quoted(out_, name);
    out_.append(layout_ == Layout::Pretty ? ": " : ":");
    after_key_ = true;
    return;
  }
  commit(put_key(room(kKeyRoom), name));
  after_key_ = true;
}

void Writer::null_member(std::string_view name) {
  if (name.size() > kShortText) {
    key(name);
    null_value();
    return;
  }
  char* p = put_key(room(kKeyRoom + 4), name);
  std::memcpy(p, "null", 4);
  commit(p + 4);
}

void Writer::bool_member(std::string_view name, bool value) {
  if (name.size() > kShortText) {
    key(name);
    bool_value(value);
    return;
  }
  char* p = put_key(room(kKeyRoom + 5), name);
  if (value) {
    std::memcpy(p, "true", 4);
    p += 4;
  } else {
    std::memcpy(p, "false", 5);
    p += 5;
  }
  commit(p);
}

void Writer::int_member(std::string_view name, int64_t value) {
  if (name.size() > kShortText) {
    key(name);
    int_value(value);
    return;
  }
  char* p = put_key(room(kKeyRoom + 24), name);
  commit(std::to_chars(p, p + 24, value).ptr);
}

void Writer::uint_member(std::string_view name, uint64_t value) {
  if (name.size() > kShortText) {
    key(name);
    uint_value(value);
    return;
  }
  char* p = put_key(room(kKeyRoom + 24), name);
  commit(std::to_chars(p, p + 24, value).ptr);
}

void Writer::f64_member(std::string_view name, double value) {
  if (name.size() > kShortText) {
    key(name);
    f64_value(value);
    return;
  }
  commit(put_f64(put_key(room(kKeyRoom + kFloatRoom), name), value));
}

void Writer::f32_member(std::string_view name, float value) {
  if (name.size() > kShortText) {
    key(name);
    f32_value(value);
    return;
  }
  commit(put_f32(put_key(room(kKeyRoom + kFloatRoom), name), value));
}

void Writer::string_member(std::string_view name, std::string_view value) {
  if (name.size() > kShortText || value.size() > kShortText) {
    key(name);
    string_value(value);
    return;
  }
  commit(put_quoted(put_key(room(kKeyRoom + kQuotedRoom), name), value));
}

void Writer::end_object() { commit(put_close(room(kBeforeRoom + 1), '}')); }

void Writer::begin_array() {
  char* p = put_before_value(room(kBeforeRoom + 1));
  *p++ = '[';
  ++depth_;  // before commit: an open container is no complete value
  first_ = true;
  commit(p);
}

void Writer::end_array() { commit(put_close(room(kBeforeRoom + 1), ']')); }

}  // namespace json
