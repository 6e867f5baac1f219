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

// Each encoder writes the kind byte and then the value into a writer that the caller provides,
// so that a pool call can keep its result in its own block.

// The outcome of a call without a result value.
void write_result_unit(WireWriter& writer);
HeapBytes encode_result_unit();

// The error of a fallible call: ResultError, then the error's text.
void write_result_error(WireWriter& writer, const platform::Error& error);
HeapBytes encode_result_error(const platform::Error& error);

template <class T>
struct ResultEncoder {
  static void write(WireWriter& writer, const T& value) {
    writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
    Wire<T>::encode(writer, value);
  }
};

// A new object, by value or already on the heap.
template <Opaque T>
void write_result_opaque(WireWriter& writer, std::unique_ptr<T> value) {
  writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
  encode_opaque(opaque_register<T>(std::move(value)), writer);
}

template <Opaque T>
struct ResultEncoder<T> {
  static void write(WireWriter& writer, T&& value) {
    write_result_opaque(writer, std::make_unique<T>(std::move(value)));
  }
};

template <Opaque T>
struct ResultEncoder<std::unique_ptr<T>> {
  static void write(WireWriter& writer, std::unique_ptr<T>&& value) {
    if (!value) throw platform::Panic("a call returned no object where it promised one");
    write_result_opaque(writer, std::move(value));
  }
};

template <class T>
struct ResultEncoder<tl::expected<T, platform::Error>> {
  template <class E>
  static void write(WireWriter& writer, E&& outcome) {
    if (!outcome) return write_result_error(writer, outcome.error());
    if constexpr (std::is_void_v<T>)
      write_result_unit(writer);
    else
      ResultEncoder<T>::write(writer, std::forward<E>(outcome).value());
  }
};

template <class R>
void write_result(WireWriter& writer, R&& value) {
  ResultEncoder<std::decay_t<R>>::write(writer, std::forward<R>(value));
}

template <class R>
HeapBytes encode_result(R&& value) {
  WireWriter writer;
  write_result(writer, std::forward<R>(value));
  return writer.finish();
}

}  // namespace skyloom::bridge
