#pragma once
// Typed JSON. A type declares its JSON form once, by one of these hooks found by
// argument-dependent lookup in the type's namespace:
//
//   constexpr auto json_record(json::Tag<T>);      // a record: json::record("struct T", fields)
//   constexpr auto json_unit_enum(json::Tag<E>);   // an enumeration without data: its names,
//                                                  // indexed by the enumerator's value
//   void to_json(json::Writer&, const T&);         // any other form, written by hand
//   void from_json(json::Reader&, T&);             // (enumerations with data, ...)
//
// json::write and json::read then serve the type, and every list, optional, map, tuple or array
// of it; to_text/from_text write and read whole texts.
//
//   struct Asset { std::string name; std::string path; };
//   constexpr auto json_record(json::Tag<Asset>) {
//     return json::record("struct Asset", json::field("name", &Asset::name),
//                         json::field("path", &Asset::path));
//   }

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace json {

template <class T>
struct Tag {};

// What reading does when a record's field is absent. An std::optional field that is absent from
// the object form reads as none in either case.
enum class Absent : uint8_t {
  Required,  // "missing field `{}`" / "invalid length ..."
  Default,   // takes the value of a default-constructed record, in both forms
};

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  Absent absent = Absent::Required;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member, Absent::Required};
}
template <class T, class M>
constexpr Field<T, M> field_or_default(std::string_view name, M T::*member) {
  return {name, member, Absent::Default};
}

template <class T, class... M>
struct Record {
  std::string_view expecting;  // "struct Name", or "struct variant Enum::Name" for variant data
  std::tuple<Field<T, M>...> fields;
};

template <class T, class... M>
constexpr Record<T, M...> record(std::string_view expecting, Field<T, M>... fields) {
  return {expecting, std::tuple<Field<T, M>...>(fields...)};
}

template <class T>
void write(Writer& w, const T& value);
template <class T>
void read(Reader& r, T& value);

// A type that lists its fields through json_record. Other codecs (the bridge's wire form) read
// the same list, so that a record's fields are listed once.
template <class T>
concept Recorded = requires { json_record(Tag<T>{}); };

namespace detail {

template <class T>
concept HasToJson = requires(Writer& w, const T& v) { to_json(w, v); };
template <class T>
concept HasFromJson = requires(Reader& r, T& v) { from_json(r, v); };
template <class T>
concept HasRecord = requires { json_record(Tag<T>{}); };
template <class T>
concept HasUnitEnum = requires { json_unit_enum(Tag<T>{}); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class>
inline constexpr bool kUnsupported = false;

// What a fixed-size array or a tuple expects, made once rather than at every read.
template <size_t N>
const std::string& array_expectation() {
  static const std::string text = "an array of length " + std::to_string(N);
  return text;
}
template <size_t N>
const std::string& tuple_expectation() {
  static const std::string text = "a tuple of size " + std::to_string(N);
  return text;
}

// Calls f with the element of the tuple at a run-time index.
template <class Tuple, class F>
void visit_at(const Tuple& t, size_t index, F&& f) {
  std::apply(
      [&](const auto&... e) {
        size_t k = 0;
        ((k++ == index ? f(e) : void()), ...);
      },
      t);
}

template <class Names>
size_t unit_enum_index(const Names& names, size_t index) {
  if (index >= std::size(names)) throw std::logic_error("enumeration value out of range");
  return index;
}

}  // namespace detail

namespace detail {

// w.key(name) and then write(w, value); scalars go in one step.
template <class M>
void write_member(Writer& w, std::string_view name, const M& value) {
  if constexpr (HasToJson<M> || HasRecord<M>) {
    w.key(name);
    write(w, value);
  } else if constexpr (HasUnitEnum<M>) {
    const auto& names = json_unit_enum(Tag<M>{});
    const size_t index = static_cast<size_t>(value);
    if (index >= std::size(names)) w.key(name);  // then fails as write does
    w.string_member(name, names[unit_enum_index(names, index)]);
  } else if constexpr (std::is_same_v<M, bool>) {
    w.bool_member(name, value);
  } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
    w.int_member(name, value);
  } else if constexpr (std::is_integral_v<M>) {
    w.uint_member(name, value);
  } else if constexpr (std::is_same_v<M, double>) {
    w.f64_member(name, value);
  } else if constexpr (std::is_same_v<M, float>) {
    w.f32_member(name, value);
  } else if constexpr (std::is_convertible_v<const M&, std::string_view>) {
    w.string_member(name, value);
  } else if constexpr (IsOptional<M>::value) {
    if (value) {
      write_member(w, name, *value);
    } else {
      w.null_member(name);
    }
  } else {
    w.key(name);
    write(w, value);
  }
}

}  // namespace detail

template <class T, class... M>
void write_record(Writer& w, const T& value, const Record<T, M...>& rec) {
  w.begin_object();
  std::apply([&](const auto&... f) { (detail::write_member(w, f.name, value.*(f.member)), ...); },
             rec.fields);
  w.end_object();
}

template <class T, class... M>
void read_record(Reader& r, T& value, const Record<T, M...>& rec) {
  const std::array<std::string_view, sizeof...(M)> names = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(M)>{f.name...}; },
      rec.fields);
  r.read_record(
      rec.expecting, names,
      [&](size_t i) {
        detail::visit_at(rec.fields, i, [&](const auto& f) { read(r, value.*(f.member)); });
      },
      [&](size_t i, bool array_form) {
        bool ok = false;
        detail::visit_at(rec.fields, i, [&](const auto& f) {
          using Member = std::remove_cvref_t<decltype(value.*(f.member))>;
          if (f.absent == Absent::Default) {
            value.*(f.member) = T{}.*(f.member);
            ok = true;
          } else if constexpr (detail::IsOptional<Member>::value) {
            if (!array_form) {
              (value.*(f.member)).reset();
              ok = true;
            }
          }
        });
        return ok;
      });
}

// The data of an enumeration variant read by hand after Reader::begin_variant.
template <class T>
void read_variant_data(Reader& r, const VariantTag& tag, T& data,
                       std::string_view kind = "struct variant") {
  r.require_data(tag, kind);
  read(r, data);
}

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (detail::HasToJson<T>) {
    to_json(w, value);
  } else if constexpr (detail::HasRecord<T>) {
    write_record(w, value, json_record(Tag<T>{}));
  } else if constexpr (detail::HasUnitEnum<T>) {
    const auto& names = json_unit_enum(Tag<T>{});
    w.string_value(names[detail::unit_enum_index(names, static_cast<size_t>(value))]);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.bool_value(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.int_value(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.uint_value(value);
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64_value(value);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32_value(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string_value(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value) {
      write(w, *value);
    } else {
      w.null_value();
    }
  } else if constexpr (detail::IsVector<T>::value || detail::IsStdArray<T>::value) {
    w.begin_array();
    for (const auto& e : value) write(w, e);
    w.end_array();
  } else if constexpr (detail::IsTuple<T>::value) {
    w.begin_array();
    std::apply([&](const auto&... e) { (write(w, e), ...); }, value);
    w.end_array();
  } else if constexpr (detail::IsStringMap<T>::value) {
    w.begin_object();
    for (const auto& [k, v] : value) {
      w.key(k);
      write(w, v);
    }
    w.end_object();
  } else {
    static_assert(detail::kUnsupported<T>, "no JSON form for this type");
  }
}

template <class T>
void read(Reader& r, T& value) {
  if constexpr (detail::HasFromJson<T>) {
    from_json(r, value);
  } else if constexpr (detail::HasRecord<T>) {
    read_record(r, value, json_record(Tag<T>{}));
  } else if constexpr (detail::HasUnitEnum<T>) {
    const auto& names = json_unit_enum(Tag<T>{});
    VariantTag tag = r.begin_variant(std::span<const std::string_view>(names));
    r.read_unit_data(tag);
    r.end_variant(tag);
    value = static_cast<T>(tag.index);
  } else if constexpr (std::is_same_v<T, bool>) {
    value = r.read_bool();
  } else if constexpr (std::is_integral_v<T>) {
    value = r.read_integer<T>();
  } else if constexpr (std::is_same_v<T, double>) {
    value = r.read_f64();
  } else if constexpr (std::is_same_v<T, float>) {
    value = r.read_f32();
  } else if constexpr (std::is_same_v<T, std::string>) {
    r.read_string(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (r.read_null_if_present()) {
      value.reset();
    } else {
      if (!value) value.emplace();
      read(r, *value);
    }
  } else if constexpr (detail::IsVector<T>::value) {
    value.clear();
    r.begin_array("a sequence");
    for (bool first = true; r.next_element(first); first = false) read(r, value.emplace_back());
    r.end_array();
  } else if constexpr (detail::IsStdArray<T>::value) {
    const std::string& expecting = detail::array_expectation<std::tuple_size_v<T>>();
    r.begin_array(expecting);
    size_t i = 0;
    for (auto& e : value) {
      if (!r.next_element(i == 0)) {
        r.end_array();
        r.fail_invalid_length(i, expecting);
      }
      read(r, e);
      ++i;
    }
    r.end_array();
  } else if constexpr (detail::IsTuple<T>::value) {
    constexpr size_t n = std::tuple_size_v<T>;
    const std::string& expecting = detail::tuple_expectation<n>();
    r.begin_array(expecting);
    size_t i = 0;
    std::apply(
        [&](auto&... e) {
          auto one = [&](auto& x) {
            if (!r.next_element(i == 0)) {
              r.end_array();
              r.fail_invalid_length(i, expecting);
            }
            read(r, x);
            ++i;
          };
          (one(e), ...);
        },
        value);
    r.end_array();
  } else if constexpr (detail::IsStringMap<T>::value) {
    value.clear();
    r.begin_object("a map");
    std::string key;
    for (bool first = true;; first = false) {
      std::optional<std::string_view> k = r.next_key(first);
      if (!k) break;
      key.assign(*k);
      typename T::mapped_type item{};
      read(r, item);
      value.insert_or_assign(key, std::move(item));  // a repeated key: the later value wins
    }
    r.end_object();
  } else {
    static_assert(detail::kUnsupported<T>, "no JSON form for this type");
  }
}

// --- whole texts -------------------------------------------------------------------------------

template <class T>
void append_text(std::string& out, const T& value, Layout layout = Layout::Compact) {
  Writer w(out, layout);
  write(w, value);
}

template <class T>
std::string to_text(const T& value, Layout layout = Layout::Compact) {
  std::string out;
  out.reserve(128);
  append_text(out, value, layout);
  return out;
}

// Reads the whole text (white space around the value allowed) into `value`. On failure `value`
// may be partly overwritten.
template <class T>
[[nodiscard]] tl::expected<void, Error> read_text_into(std::string_view text, T& value) {
  try {
    Reader r(text);
    read(r, value);
    r.finish();
    return {};
  } catch (ReadFailure& failure) {
    return tl::unexpected(std::move(failure.error()));
  }
}

template <class T>
[[nodiscard]] tl::expected<T, Error> from_text(std::string_view text) {
  T value{};
  auto done = read_text_into(text, value);
  if (!done) return tl::unexpected(std::move(done.error()));
  return value;
}

inline std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class T>
[[nodiscard]] tl::expected<T, Error> from_bytes(std::span<const uint8_t> bytes) {
  return from_text<T>(as_text(bytes));
}

}  // namespace json
