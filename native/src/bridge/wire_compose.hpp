#pragma once
// Wire forms built from other wire forms: records as their fields in order, pairs, fixed arrays,
// maps as lists of entries, and std::variant as an i32 tag and the alternative. They know no API
// type; the API's codec composes its types from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/wire.hpp"
#include "json/codec.hpp"

namespace skyloom::bridge {

// ---- composition ----

// A record that lists its fields (json_record, which its JSON form reads too): the fields in the
// list's order, which is their declaration order.
template <json::Recorded T>
struct Wire<T> {
  static T decode(WireReader& r) {
    T value{};
    // A comma fold runs left to right: fields are read in the list's order.
    std::apply([&](const auto&... f) { ((value.*(f.member) = decode_member(r, f)), ...); },
               json_record(json::Tag<T>{}).fields);
    return value;
  }
  static void encode(WireWriter& w, const T& value) {
    std::apply([&](const auto&... f) { (encode_member(w, value.*(f.member)), ...); },
               json_record(json::Tag<T>{}).fields);
  }

 private:
  template <class M>
  static M decode_member(WireReader& r, const json::Field<T, M>&) {
    return Wire<M>::decode(r);
  }
  template <class M>
  static void encode_member(WireWriter& w, const M& member) {
    Wire<M>::encode(w, member);
  }
};

// A record listed here by its members, where its wire form differs from its field list (a
// variant's tuple payload, whose JSON form is an array).
template <class T, auto... Fields>
struct WireFields {
  template <auto F>
  using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*F)>;

  static T decode(WireReader& r) {
    T value{};
    // A comma fold runs left to right: fields are read in declaration order.
    ((value.*Fields = Wire<FieldType<Fields>>::decode(r)), ...);
    return value;
  }
  static void encode(WireWriter& w, const T& value) {
    (Wire<FieldType<Fields>>::encode(w, value.*Fields), ...);
  }
};

template <class A, class B>
struct Wire<std::pair<A, B>> {
  static std::pair<A, B> decode(WireReader& r) {
    A first = Wire<A>::decode(r);
    B second = Wire<B>::decode(r);
    return {std::move(first), std::move(second)};
  }
  static void encode(WireWriter& w, const std::pair<A, B>& v) {
    Wire<A>::encode(w, v.first);
    Wire<B>::encode(w, v.second);
  }
};

[[noreturn]] void fail_fixed_length(size_t expected, size_t received);

// A fixed array: written like a list; on reading, the whole list is read before its count is
// compared with the length.
template <class T, size_t K>
struct Wire<std::array<T, K>> {
  static std::array<T, K> decode(WireReader& r) {
    std::vector<T> items = Wire<std::vector<T>>::decode(r);
    if (items.size() != K) fail_fixed_length(K, items.size());
    std::array<T, K> out{};
    for (size_t i = 0; i < K; ++i) out[i] = std::move(items[i]);
    return out;
  }
  static void encode(WireWriter& w, const std::array<T, K>& v) {
    w.write_count(K);
    for (const T& item : v) Wire<T>::encode(w, item);
  }
};

// A map: a list of (key, value) entries; an entry whose key is already there replaces its value.
template <class M, class K, class V>
struct WireMap {
  static M decode(WireReader& r) {
    size_t n = r.read_count();
    M out;
    for (size_t i = 0; i < n; ++i) {
      K key = Wire<K>::decode(r);
      V value = Wire<V>::decode(r);
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
  }
  static void encode(WireWriter& w, const M& m) {
    w.write_count(m.size());
    for (const auto& [key, value] : m) {
      Wire<K>::encode(w, key);
      Wire<V>::encode(w, value);
    }
  }
};

// The tag of an enumeration with fields that names no variant.
[[noreturn]] void fail_not_implemented();

// A std::variant whose index is the wire tag, every alternative a record of its own.
template <class V>
struct WireVariant;
template <class... Alt>
struct WireVariant<std::variant<Alt...>> {
  using V = std::variant<Alt...>;
  static V decode(WireReader& r) {
    int32_t tag = r.read_i32();
    if (static_cast<uint32_t>(tag) >= sizeof...(Alt)) fail_not_implemented();
    return decode_at(r, static_cast<size_t>(tag), std::index_sequence_for<Alt...>{});
  }
  static void encode(WireWriter& w, const V& v) {
    if (v.valueless_by_exception()) throw std::bad_variant_access();
    w.write_i32(static_cast<int32_t>(v.index()));
    encode_at(w, v, std::index_sequence_for<Alt...>{});
  }

 private:
  // A chain of index tests in place of visit's call through a table: cheaper for the few
  // alternatives of our variants.
  template <size_t... I>
  static void encode_at(WireWriter& w, const V& v, std::index_sequence<I...>) {
    (void)((v.index() == I ? (Wire<Alt>::encode(w, *std::get_if<I>(&v)), true) : false) || ...);
  }

  template <size_t... I>
  static V decode_at(WireReader& r, size_t tag, std::index_sequence<I...>) {
    V out;
    (void)((tag == I ? (out.template emplace<I>(Wire<Alt>::decode(r)), true) : false) || ...);
    return out;
  }
};

}  // namespace skyloom::bridge
