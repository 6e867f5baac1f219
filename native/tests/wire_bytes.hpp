#pragma once
// Byte helpers for the codec tests: hex tables, and one value through the writer or the reader.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire.hpp"
#include "platform/error.hpp"

namespace skyloom::bridge::testing_support {

using Bytes = std::vector<uint8_t>;

// "01 00 ff" -> bytes; blanks ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

template <class T>
Bytes encoded(const T& value) {
  WireWriter w;
  Wire<T>::encode(w, value);
  HeapBytes b = w.finish();
  return Bytes(b.data(), b.data() + b.size());
}

// Decodes exactly the bytes (capacity = data length), end check included.
template <class T>
T decoded(const Bytes& bytes) {
  WireReader r(bytes.data(), bytes.size(), static_cast<int32_t>(bytes.size()));
  T value = Wire<T>::decode(r);
  r.end_check();
  return value;
}

template <class T>
std::string decode_failure(const Bytes& bytes) {
  try {
    decoded<T>(bytes);
  } catch (const platform::Panic& panic) {
    return panic.message();
  }
  return "<decoded>";
}

}  // namespace skyloom::bridge::testing_support
