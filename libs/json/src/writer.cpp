#include "json/writer.hpp"

#include <charconv>
#include <cmath>

namespace json {
namespace {

// Lays out the shortest round-trip digits of a finite value: positional when the decimal
// exponent of the first digit lies in lo..hi, else one digit, the rest after a point, and the
// exponent with its sign.
template <class F>
void append_float(std::string& out, F value, int lo, int hi) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char digits[32];
  int n = 0;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp = 0;
  ++p;  // 'e'
  bool neg_exp = *p == '-';
  ++p;  // sign
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (neg_exp) exp = -exp;

  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      int whole = exp + 1;
      if (n <= whole) {
        out.append(digits, n);
        out.append(whole - n, '0');
        out.append(".0");
      } else {
        out.append(digits, whole);
        out.push_back('.');
        out.append(digits + whole, n - whole);
      }
    } else {
      out.append("0.");
      out.append(-exp - 1, '0');
      out.append(digits, n);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(neg_exp ? '-' : '+');
  char e[8];
  auto er = std::to_chars(e, e + sizeof e, neg_exp ? -exp : exp);
  out.append(e, er.ptr);
}

// 0: as it is; 1: two-letter escape; 2: \u00xx.
constexpr char kEscape[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 'b', 't', 'n', 2, 'f', 'r', 2, 2,  //
    2, 2, 2, 2, 2, 2, 2, 2, 2,   2,   2,   2, 2,   2,   2, 2,  //
    0, 0, '"', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,            //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,            //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\\', 0, 0, 0,         //
};

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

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
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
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
  out.append(run, end);
  out.push_back('"');
}

void Writer::break_line(int depth) {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_.push_back(',');
  if (layout_ == Layout::Pretty) break_line(depth_);
  first_ = false;
}

void Writer::null_value() {
  before_value();
  out_.append("null");
}

void Writer::bool_value(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::int_value(int64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::uint_value(uint64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::f64_value(double value) {
  before_value();
  append_f64(out_, value);
}

void Writer::f32_value(float value) {
  before_value();
  append_f32(out_, value);
}

void Writer::string_value(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  if (layout_ == Layout::Pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::end_object() {
  --depth_;
  if (!first_ && layout_ == Layout::Pretty) break_line(depth_);
  out_.push_back('}');
  first_ = false;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

void Writer::end_array() {
  --depth_;
  if (!first_ && layout_ == Layout::Pretty) break_line(depth_);
  out_.push_back(']');
  first_ = false;
}

}  // namespace json
