#pragma once
// Result messages: the kind byte, then the value in wire form. A new object in a result is
// wrapped in a cell, registered with one reference for the UI and written as its handle.

#include <memory>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "bridge/opaque.hpp"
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

// A new object, by value or already on the heap.
template <Opaque T>
HeapBytes encode_result_opaque(std::unique_ptr<T> value) {
  WireWriter writer;
  writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
  encode_opaque(opaque_register<T>(std::move(value)), writer);
  return writer.finish();
}

template <Opaque T>
struct ResultEncoder<T> {
  static HeapBytes encode(T&& value) {
    return encode_result_opaque(std::make_unique<T>(std::move(value)));
  }
};

template <Opaque T>
struct ResultEncoder<std::unique_ptr<T>> {
  static HeapBytes encode(std::unique_ptr<T>&& value) {
    if (!value) throw platform::Panic("a call returned no object where it promised one");
    return encode_result_opaque(std::move(value));
  }
};

template <class T>
struct ResultEncoder<tl::expected<T, platform::Error>> {
  template <class E>
  static HeapBytes encode(E&& outcome) {
    if (!outcome) return encode_result_error(outcome.error());
    if constexpr (std::is_void_v<T>)
      return encode_result_unit();
    else
      return ResultEncoder<T>::encode(std::forward<E>(outcome).value());
  }
};

template <class R>
HeapBytes encode_result(R&& value) {
  return ResultEncoder<std::decay_t<R>>::encode(std::forward<R>(value));
}

}  // namespace skyloom::bridge
