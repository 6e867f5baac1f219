/*
 * Logs each failure to convert between bytes and values under kFormatTarget and hands back the
 * matching PersistenceError for the caller to return. The callers add their own record afterwards.
 */
#include "statekeep/format.hpp"

#include "logging/log.hpp"
#include "platform/utf.hpp"

namespace statekeep::format {
namespace {

std::string_view words(StorageFormat format) {
  return format == StorageFormat::JsonPretty ? "pretty JSON" : "JSON";
}

}  // namespace

PersistenceError serialization_failed(std::string_view name, StorageFormat format,
                                      std::string message) {
  // Logging comes first because the next statement moves the message away.
  logging::error(kFormatTarget, "failed to serialize {} to {}\n\n{}", name, words(format), message);
  return PersistenceError(SerializationError{std::move(message)});
}

PersistenceError deserialization_failed(std::string_view name, StorageFormat format,
                                        json::Error error) {
  logging::error(kFormatTarget, "failed to parse {} as {}\n\n{}", name, words(format),
                 error.text());
  return PersistenceError(std::move(error));
}

// None means the bytes may go on to the parser. Empty input passes here too and is refused later
// as JSON.
std::optional<PersistenceError> check_utf8(std::string_view name, std::string_view bytes) {
  auto bad = platform::validate_utf8(bytes);
  if (!bad) return std::nullopt;
  logging::error(kFormatTarget, "failed to decode {} as UTF-8\n\n{}", name,
                 platform::describe_utf8_error(*bad));
  return PersistenceError(*bad);
}

}  // namespace statekeep::format
