#pragma once
// Result messages: the kind byte, then the value in wire form.

#include <tl/expected.hpp>

#include "bridge/post.hpp"
#include "bridge/wire.hpp"
#include "platform/error.hpp"

namespace skyloom::bridge {

// The outcome of a call without a result value.
HeapBytes encode_result_unit();

// The error of a fallible call: ResultError, then the error's text.
HeapBytes encode_result_error(const platform::Error& error);

template <class T>
struct ResultEncoder {
  static HeapBytes encode(const T& value) {
    WireWriter writer;
    writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
    Wire<T>::encode(writer, value);
    return writer.finish();
  }
};

template <class T>
struct ResultEncoder<tl::expected<T, platform::Error>> {
  static HeapBytes encode(const tl::expected<T, platform::Error>& outcome) {
    if (!outcome) return encode_result_error(outcome.error());
    if constexpr (std::is_void_v<T>)
      return encode_result_unit();
    else
      return ResultEncoder<T>::encode(*outcome);
  }
};

template <class R>
HeapBytes encode_result(const R& value) {
  return ResultEncoder<std::decay_t<R>>::encode(value);
}

}  // namespace skyloom::bridge
