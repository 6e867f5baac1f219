/*
 * Translates requests and driver messages to and from JSON in which the variant's name is the tag.
 * The json_record functions fix the field names, the helpers add or check the tag, and the public
 * functions choose the names and the order in which they are tried. Writing and reading use the
 * same records, so both ends of the pipe share one form. Text that does not fit gives an empty
 * result instead of an exception.
 */
#include "virtual_display/protocol.hpp"

#include <array>

#include <json/codec.hpp>

namespace vdisplay {

// The quoted names are the wire format: changing one breaks the exchange with the driver, while
// renaming a C++ member does not.
constexpr auto json_record(json::Tag<DriverMode>) {
  return json::record("struct DriverMode", json::field("width", &DriverMode::width),
                      json::field("height", &DriverMode::height),
                      json::field("refresh_rates", &DriverMode::refresh_rates));
}

constexpr auto json_record(json::Tag<DriverMonitor>) {
  return json::record("struct DriverMonitor", json::field("id", &DriverMonitor::id),
                      json::field("name", &DriverMonitor::name),
                      json::field("enabled", &DriverMonitor::enabled),
                      json::field("modes", &DriverMonitor::modes));
}

namespace {

template <class T>
void write_variant(json::Writer& w, std::string_view name, const T& data) {
  w.begin_variant(name);
  json::write(w, data);
  w.end_variant();
}

// An enumeration with one variant that carries a list, externally tagged: {"Name":[...]}.
// Throws json::ReadFailure for anything else.
template <class List>
void read_single_variant(json::Reader& r, std::string_view name, List& out) {
  // With a single accepted name, any other tag is a failure, which lets the callers try one
  // variant after another.
  const std::array<std::string_view, 1> names = {name};
  json::VariantTag tag = r.begin_variant(names);
  r.require_data(tag, "newtype variant");
  json::read(r, out);
  r.end_variant(tag);
}

template <class List>
bool parse_single_variant(std::string_view text, std::string_view name, List& out) {
  // A failed read may leave `out` partly filled, so callers pass a fresh object for each try. Only
  // ReadFailure becomes false; other exceptions pass through.
  try {
    json::Reader r(text);
    read_single_variant(r, name, out);
    r.finish();
    return true;
  } catch (json::ReadFailure&) {
    return false;
  }
}

bool parse_unit_variant(std::string_view text, std::string_view name) {
  try {
    json::Reader r(text);
    const std::array<std::string_view, 1> names = {name};
    json::VariantTag tag = r.begin_variant(names);
    r.read_unit_data(tag);
    r.end_variant(tag);
    r.finish();
    return true;
  } catch (json::ReadFailure&) {
    return false;
  }
}

}  // namespace

std::string request_json(const DriverRequest& request) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        // The last branch takes whatever the others did not, now just StateRequest; a request type
        // added to the variant needs its own branch, or it would be sent as "State".
        if constexpr (std::is_same_v<R, NotifyRequest>) {
          write_variant(w, "Notify", r.monitors);
        } else if constexpr (std::is_same_v<R, RemoveRequest>) {
          write_variant(w, "Remove", r.ids);
        } else if constexpr (std::is_same_v<R, RemoveAllRequest>) {
          // A variant without data is a bare JSON string, not an object.
          w.string_value("RemoveAll");
        } else {
          w.string_value("State");
        }
      },
      request);
  return out;
}

std::string request_bytes(const DriverRequest& request) {
  std::string out = request_json(request);
  // JSON allows no raw control characters, so this byte cannot be mistaken for part of the text.
  out.push_back(kMessageEnd);
  return out;
}

std::optional<DriverMessage> parse_driver_message(std::string_view text) {
  StateReply reply;
  // Each try parses the text from its start: {"Changed":[]} fails here on the tag and succeeds in
  // the second try.
  if (parse_single_variant(text, "State", reply.monitors)) return reply;
  ChangedEvent event;
  if (parse_single_variant(text, "Changed", event.monitors)) return event;
  return std::nullopt;
}

std::string message_bytes(const DriverMessage& message) {
  std::string out;
  json::Writer w(out);
  // The variant has two alternatives, so the else branch can only hold a ChangedEvent.
  if (const auto* reply = std::get_if<StateReply>(&message))
    write_variant(w, "State", reply->monitors);
  else
    write_variant(w, "Changed", std::get<ChangedEvent>(message).monitors);
  out.push_back(kMessageEnd);
  return out;
}

std::optional<DriverRequest> parse_driver_request(std::string_view text) {
  NotifyRequest notify;
  if (parse_single_variant(text, "Notify", notify.monitors)) return notify;
  RemoveRequest remove;
  if (parse_single_variant(text, "Remove", remove.ids)) return remove;
  if (parse_unit_variant(text, "RemoveAll")) return RemoveAllRequest{};
  // Here "State" is the bare string; the driver's answer {"State":[...]} carries data and is not a
  // request.
  if (parse_unit_variant(text, "State")) return StateRequest{};
  return std::nullopt;
}

}  // namespace vdisplay
