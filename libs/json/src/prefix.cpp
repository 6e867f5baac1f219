/*
 * Checks JSON grammar one byte at a time, so a text can arrive in pieces split at any point, even
 * inside an escape or a number. All progress lives in the members: the state, the stack of open
 * containers (true for an object, false for an array) and the parts of an unfinished literal or
 * escape. feed() drives step() over the piece, and verdict() maps the state to the answer. An
 * invalid state stays until reset(), which must come before a new text.
 */
#include "json/prefix.hpp"

namespace json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PrefixScanner::Verdict PrefixScanner::feed(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (p < end && state_ != State::Invalid) {
    if (state_ == State::String) {
      // The plain run of a string at once.
      while (p < end) {
        // Unsigned, because bytes from 0x80 up would compare as below 0x20 where char is signed
        // and end the run.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p;
      }
      if (p == end) break;
    }
    // False means the byte only ended a number and must be read again in the new state. In `[1]`
    // the `]` first ends the 1, then closes the array.
    if (step(*p)) ++p;
  }
  return verdict();
}

// A number at the top level stays Partial, as more digits may follow: `12` is Partial, and `12`
// with a space after it is Whole.
PrefixScanner::Verdict PrefixScanner::verdict() const {
  if (state_ == State::Invalid) return Verdict::Invalid;
  if (state_ == State::End) return Verdict::Whole;
  return Verdict::Partial;
}

void PrefixScanner::reset() {
  state_ = State::Value;
  key_ = false;
  low_ = false;
  hex_left_ = 0;
  hex_ = 0;
  literal_ = {};
  open_.clear();
}

// A closing bracket must be popped before this call, since the containers left decide what may
// follow.
void PrefixScanner::after_value() { state_ = open_.empty() ? State::End : State::CommaOrClose; }

bool PrefixScanner::step(char c) {
  switch (state_) {
    // Entered only after `[`. A comma leads to Value instead, so `[]` passes and `[1,]` does not.
    case State::ValueOrClose:
      if (c == ']') {
        open_.pop_back();
        after_value();
        return true;
      }
      [[fallthrough]];
    case State::Value:
      if (is_ws(c)) return true;
      switch (c) {
        case '{':
          open_.push_back(true);
          state_ = State::KeyOrClose;
          return true;
        case '[':
          open_.push_back(false);
          state_ = State::ValueOrClose;
          return true;
        case '"':
          key_ = false;
          state_ = State::String;
          return true;
        case '-': state_ = State::Minus; return true;
        case '0': state_ = State::Zero; return true;
        // Holds the letters still expected, so a literal may be split between pieces.
        case 't': literal_ = "rue"; break;
        case 'f': literal_ = "alse"; break;
        case 'n': literal_ = "ull"; break;
        default: state_ = is_digit(c) ? State::IntDigits : State::Invalid; return true;
      }
      state_ = State::Literal;
      return true;
    case State::KeyOrClose:
      if (c == '}') {
        open_.pop_back();
        after_value();
        return true;
      }
      [[fallthrough]];
    case State::Key:
      if (is_ws(c)) return true;
      if (c == '"') {
        key_ = true;
        state_ = State::String;
      } else {
        state_ = State::Invalid;
      }
      return true;
    case State::Colon:
      if (!is_ws(c)) state_ = c == ':' ? State::Value : State::Invalid;
      return true;
    case State::CommaOrClose:
      if (is_ws(c)) return true;
      if (c == ',') {
        // The stack is not empty here: after_value() picks this state only with a container open.
        state_ = open_.back() ? State::Key : State::Value;
      } else if (c == (open_.back() ? '}' : ']')) {
        open_.pop_back();
        after_value();
      } else {
        state_ = State::Invalid;
      }
      return true;
    case State::End:
      if (!is_ws(c)) state_ = State::Invalid;
      return true;
    case State::String:
      if (c == '"') {
        if (key_) {
          state_ = State::Colon;
        } else {
          after_value();
        }
      } else if (c == '\\') {
        state_ = State::Escape;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        state_ = State::Invalid;
      }
      return true;
    case State::Escape:
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': state_ = State::String; return true;
        case 'u':
          low_ = false;
          hex_left_ = 4;
          hex_ = 0;
          state_ = State::Hex;
          return true;
        default: state_ = State::Invalid; return true;
      }
    case State::Hex: {
      int d = hex_digit(c);
      if (d < 0) {
        state_ = State::Invalid;
        return true;
      }
      hex_ = static_cast<uint16_t>(hex_ << 4 | d);
      if (--hex_left_ > 0) return true;
      const bool trailing = hex_ >= 0xDC00 && hex_ <= 0xDFFF;
      if (low_) {
        state_ = trailing ? State::String : State::Invalid;
      } else if (trailing) {
        state_ = State::Invalid;
      } else {
        state_ = hex_ >= 0xD800 && hex_ <= 0xDBFF ? State::LowBackslash : State::String;
      }
      return true;
    }
    case State::LowBackslash: state_ = c == '\\' ? State::LowU : State::Invalid; return true;
    case State::LowU:
      if (c == 'u') {
        low_ = true;
        hex_left_ = 4;
        hex_ = 0;
        state_ = State::Hex;
      } else {
        state_ = State::Invalid;
      }
      return true;
    case State::Literal:
      if (c != literal_.front()) {
        state_ = State::Invalid;
        return true;
      }
      literal_.remove_prefix(1);
      if (literal_.empty()) after_value();
      return true;
    case State::Minus:
      state_ = c == '0' ? State::Zero : is_digit(c) ? State::IntDigits : State::Invalid;
      return true;
    // No digit may follow a leading zero, so `01` fails, while `0.5` and `0e1` go on through the
    // cases below.
    case State::Zero:
      if (is_digit(c)) {
        state_ = State::Invalid;
        return true;
      }
      [[fallthrough]];
    case State::IntDigits:
      if (is_digit(c)) return true;
      if (c == '.') {
        state_ = State::Point;
        return true;
      }
      [[fallthrough]];
    case State::FracDigits:
      if (is_digit(c)) return true;
      if (c == 'e' || c == 'E') {
        state_ = State::Exponent;
        return true;
      }
      // Any other byte ends the number here and is judged by the next state: in `1.5.2` the second
      // point is invalid after a whole value.
      after_value();
      return false;
    case State::Point: state_ = is_digit(c) ? State::FracDigits : State::Invalid; return true;
    case State::Exponent:
      if (c == '+' || c == '-') {
        state_ = State::ExponentSign;
        return true;
      }
      [[fallthrough]];
    case State::ExponentSign:
      // At least one digit is required, so `1e+` stays Partial and `1e+}` is invalid.
      state_ = is_digit(c) ? State::ExponentDigits : State::Invalid;
      return true;
    case State::ExponentDigits:
      if (is_digit(c)) return true;
      after_value();
      return false;
    case State::Invalid: return true;
  }
  return true;
}

}  // namespace json
