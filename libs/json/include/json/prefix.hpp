#pragma once
// Follows a JSON text that arrives in pieces and tells, after each piece, whether the bytes so far
// are one whole value, the start of one, or can no longer become one. It mirrors the syntax that
// Reader::skip_value followed by Reader::finish accepts (white space, strings with their escapes
// and surrogate pairs, numbers, literals, nesting without a limit); like skip_value it does not
// look at UTF-8 inside strings. Each byte is looked at once, whatever the pieces, and nothing
// throws.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace json {

class PrefixScanner {
 public:
  enum class Verdict : uint8_t {
    Partial,  // no whole value yet, and more bytes can make one
    Whole,    // one whole value, then only white space; a top-level number that may still grow
              // is Partial
    Invalid,  // no bytes that follow can make one JSON value of these
  };

  // Continues with the next piece of the text; answers for all the bytes fed since reset().
  Verdict feed(std::string_view piece);
  Verdict verdict() const;
  // Forgets the text; the room for open brackets is kept.
  void reset();

 private:
  enum class State : uint8_t {
    Value,           // before a value
    ValueOrClose,    // after `[`
    KeyOrClose,      // after `{`
    Key,             // after `,` in an object
    Colon,           // after a key
    CommaOrClose,    // after a value inside a container
    End,             // after the top-level value
    String,          // inside a string
    Escape,          // after `\` in a string
    Hex,             // inside the four digits of `\u`
    LowBackslash,    // after a leading surrogate, before its `\`
    LowU,            // after that `\`, before `u`
    Literal,         // inside true, false or null
    Minus,           // after a leading `-`
    Zero,            // after a leading `0`
    IntDigits,       // in the digits before the point
    Point,           // after the point
    FracDigits,      // in the digits after the point
    Exponent,        // after `e`
    ExponentSign,    // after the exponent's sign
    ExponentDigits,  // in the exponent's digits
    Invalid,
  };

  bool step(char c);  // false when c is not taken and must be looked at again in the new state
  void after_value();

  State state_ = State::Value;
  bool key_ = false;          // the string being read is an object's key
  bool low_ = false;          // the \u digits being read are a trailing surrogate's
  uint8_t hex_left_ = 0;      // \u digits still to come
  uint16_t hex_ = 0;          // their value so far
  std::string_view literal_;  // the rest of the literal being read
  std::vector<bool> open_;    // the open containers, innermost last: true for an object
};

}  // namespace json
