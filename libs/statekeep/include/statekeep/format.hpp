#pragma once
// The file forms of a resource: compact or pretty JSON. Reading accepts either layout; the format
// picks the writer and the words of the messages. Failures are logged under `statekeep::format`.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/codec.hpp"
#include "statekeep/error.hpp"

namespace statekeep {

enum class StorageFormat : uint8_t {
  Json = 0,        // compact
  JsonPretty = 1,  // two spaces per indentation level
};

inline constexpr std::string_view kFormatTarget = "statekeep::format";

namespace format {

// Log the failure under kFormatTarget and return it as the error.
[[nodiscard]] PersistenceError serialization_failed(std::string_view name, StorageFormat format,
                                                    std::string message);
[[nodiscard]] PersistenceError deserialization_failed(std::string_view name, StorageFormat format,
                                                      json::Error error);
// Logs and returns the error when the bytes are not UTF-8.
std::optional<PersistenceError> check_utf8(std::string_view name, std::string_view bytes);

inline json::Layout layout(StorageFormat format) {
  return format == StorageFormat::JsonPretty ? json::Layout::Pretty : json::Layout::Compact;
}

// The value's text in the format, without a line break at its end. A type whose JSON form throws
// fails with JsonSerialization.
template <class T>
[[nodiscard]] tl::expected<std::string, PersistenceError> serialize(std::string_view name,
                                                                    StorageFormat format,
                                                                    const T& value) {
  std::string out;
  out.reserve(128);
  try {
    json::append_text(out, value, layout(format));
  } catch (const std::exception& e) {
    return tl::unexpected(serialization_failed(name, format, e.what()));
  }
  return out;
}

// Reads the whole text as the type: UTF-8 first (Encoding), then one JSON value with white space
// only around it (JsonDeserialization).
template <class T>
[[nodiscard]] tl::expected<T, PersistenceError> deserialize(std::string_view name,
                                                            StorageFormat format,
                                                            std::string_view bytes) {
  if (auto bad = check_utf8(name, bytes)) return tl::unexpected(std::move(*bad));
  auto value = json::from_text<T>(bytes);
  if (!value) return tl::unexpected(deserialization_failed(name, format, std::move(value.error())));
  return std::move(*value);
}

}  // namespace format
}  // namespace statekeep
