/*
 * Checks UTF-8 and converts between UTF-8 and UTF-16, one sequence at a time and with no state
 * kept between calls. sequence_at judges the bytes at a position; validate_utf8, make_valid_utf8
 * and utf8_to_utf16 step through the input with it and differ in how they treat a bad sequence:
 * report it, replace it or give up. decode_at relies on that check having passed. Both conversions
 * from UTF-16 go through utf16_convert and differ in its lossy flag.
 */
#include "platform/utf.hpp"

#include <cstdint>

namespace platform {
namespace {

// Length of the valid sequence at bytes[i], or 0 with bad = the length of the maximal bad subpart
// (at least 1), or 0 with bad = 0 when the text ends inside an otherwise valid sequence.
size_t sequence_at(std::string_view bytes, size_t i, size_t& bad) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t b0 = at(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // Bounds for the second byte, narrowed for four lead bytes: E0 and F0 raise the lower bound to
  // bar overlong forms, ED lowers the upper one to bar surrogates, and F4 lowers it to stay within
  // U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= bytes.size()) {
      bad = 0;
      return 0;
    }
    uint8_t b = at(i + k);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is left out of the bad part, so a caller can look at it afresh: E2 82
      // 41 gives bad = 2, and the 41 survives as a letter.
      bad = k;
      return 0;
    }
  }
  return need;
}

// Requires n to be a nonzero length that sequence_at gave for this i, since nothing is checked
// here. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
uint32_t decode_at(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<std::string> utf16_convert(std::u16string_view text, bool lossy) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i below skips the
      // low half, which would otherwise count as unpaired.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!lossy) return std::nullopt;
      out.append(kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return Utf8Error{i, bad};
    i += n;
  }
  return std::nullopt;
}

std::string describe_utf8_error(const Utf8Error& error) {
  if (error.error_len == 0)
    return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
  return "invalid utf-8 sequence of " + std::to_string(error.error_len) + " bytes from index " +
         std::to_string(error.valid_up_to);
}

std::string make_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      // A sequence cut off by the end of the text gets one replacement for all its bytes.
      // Otherwise bad is at least 1, so the loop moves on.
      i += bad == 0 ? bytes.size() - i : bad;
    }
  }
  return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: a sequence of one to three bytes makes one unit, and one of four
  // bytes makes two.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t bad;
    size_t n = sequence_at(text, i, bad);
    if (n == 0) return std::nullopt;
    uint32_t cp = decode_at(text, i, n);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  return utf16_convert(text, false);
}

// The dereference holds because with lossy set an unpaired surrogate is replaced, and nullopt is
// not returned.
std::string utf16_to_utf8_lossy(std::u16string_view text) { return *utf16_convert(text, true); }

}  // namespace platform
