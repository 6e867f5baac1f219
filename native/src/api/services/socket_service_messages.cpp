/*
 * Turns the variant-based messages of the link into JSON text and back. Writing visits the held
 * alternative and looks up its name by variant index. Reading goes the other way: the name found
 * in the text gives an index, and that index picks the alternative to construct and fill. The name
 * tables therefore join both directions and must keep the order of the variants in the header. The
 * shape of each alternative, judged at compile time from its member names, decides how its payload
 * is laid out, and nested messages pass through the same templates.
 */
#include "api/services/socket_service_messages.hpp"

#include <array>
#include <string>
#include <type_traits>
#include <utility>

namespace skyloom::api {
namespace {

// Entry i names alternative i of ServerMessage::value, so "Activate" at 4 goes with index 4.
// Insert, remove or reorder entries only together with the variant.
constexpr std::string_view kServerNames[] = {"Ping",
                                             "Pong",
                                             "Exit",
                                             "MoveMouseToArSpace",
                                             "Activate",
                                             "Deactivate",
                                             "ShowPopup",
                                             "StartCalibration",
                                             "GlassesCommand",
                                             "ReloadImuConfig",
                                             "HotKeyAction",
                                             "HandData",
                                             "CameraMoveInput",
                                             "ZoomOutCamera",
                                             "SyncDisplayPositions",
                                             "UpdateGlassesSettings",
                                             "SyncGlassesSettings",
                                             "KeyboardInput"};

// Connected and Disconnected need their places here although the server makes them itself; without
// them AddDisplay would no longer be index 4 and every later name would shift.
constexpr std::string_view kClientNames[] = {"Ping",
                                             "Pong",
                                             "Connected",
                                             "Disconnected",
                                             "AddDisplay",
                                             "RemoveAllDisplays",
                                             "RemoveDisplay",
                                             "CopyDisplay",
                                             "BringAppToCurrentDisplay",
                                             "CalibrationStarted",
                                             "CalibrationComplete",
                                             "GlassesFusionEvent",
                                             "GlassesSettingsChanged"};

constexpr std::string_view kFusionNames[] = {
    "CalibrationProgress", "CalibrationStarted", "Calibrated",       "GlassConnected",
    "GlassDisconnected",   "UpdateImu",          "VitureStatReport", "Error"};

constexpr std::string_view kCommandNames[] = {
    "StartCalibration", "StopCalibration", "ResetCalibration", "Shutdown",
    "Recenter",         "ResetPose",       "SetImuFilter"};

template <class V>
constexpr size_t kAlternatives = std::variant_size_v<V>;

// The kinds of variant data: none, one value (`value`), or a tuple (`first`, `second`[, `third`]).
template <class T>
concept OneValue = requires(T t) { t.value; };
// Tested on `third` alone, because a three-value type also has `second`; the callers check for
// Triple first and treat what remains as two values.
template <class T>
concept Triple = requires(T t) { t.third; };
template <class T>
concept Pair = requires(T t) { t.second; } && !Triple<T>;

// Expects a type that has data; write_tagged handles the empty ones before calling. A
// KeyboardInput of "a" and true becomes ["a",true].
template <class T>
void write_data(json::Writer& w, const T& data) {
  if constexpr (OneValue<T>) {
    json::write(w, data.value);
  } else {
    w.begin_array();
    json::write(w, data.first);
    json::write(w, data.second);
    if constexpr (Triple<T>) json::write(w, data.third);
    w.end_array();
  }
}

// Externally tagged: the name for a variant without data, else {"Name":data}.
template <class V, size_t N>
void write_tagged(json::Writer& w, const V& value, const std::string_view (&names)[N]) {
  // Catches a table of the wrong length at compile time, but not two names that have changed
  // places.
  static_assert(N == kAlternatives<V>);
  std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        const std::string_view name = names[value.index()];
        // Emptiness is a property of the type, not of its content: a ResetPose whose optional is
        // unset still takes the branch with data. Giving a unit variant its first member changes
        // its JSON from a bare string to an object.
        if constexpr (std::is_empty_v<T>) {
          w.string_value(name);
        } else {
          w.begin_variant(name);
          write_data(w, data);
          w.end_variant();
        }
      },
      value);
}

// "tuple variant Enum::Name" for each variant of an enumeration, made once.
template <size_t N>
struct TupleExpectations {
  // For ClientMessage, text[4] is "tuple variant ClientMessage::AddDisplay" and with_count[4] is
  // the same followed by " with ". Entries are made for all variants so that the tag index can be
  // used directly, though only tuples read them.
  TupleExpectations(std::string_view enum_name, const std::string_view (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
      text[i] = "tuple variant " + std::string(enum_name) + "::" + std::string(names[i]);
      with_count[i] = text[i] + " with ";
    }
  }
  std::array<std::string, N> text;
  std::array<std::string, N> with_count;  // then the count and " elements"
};

// A tuple: an array of exactly its values. Fewer fail with the invalid length, more with
// trailing characters.
template <class... X>
void read_tuple(json::Reader& r, const std::string& expecting, const std::string& with_count,
                X&... values) {
  r.begin_array(expecting);
  size_t i = 0;
  // Reads one value; i counts those already read, so i == 0 marks the first element for the
  // reader. With [1.5] for AddDisplay, the second call finds no element and reports length 1
  // against "tuple variant ClientMessage::AddDisplay with 2 elements".
  auto one = [&](auto& x) {
    if (!r.next_element(i == 0)) {
      r.end_array();
      r.fail_invalid_length(i, with_count + std::to_string(sizeof...(X)) + " elements");
    }
    json::read(r, x);
    ++i;
  };
  (one(values), ...);
  r.end_array();
}

// Mirrors the case order of write_data, with the unit case added in front, so that each type is
// read in the shape it is written in.
template <class T, size_t N>
void read_data(json::Reader& r, const json::VariantTag& tag, T& data,
               const TupleExpectations<N>& expect) {
  if constexpr (std::is_empty_v<T>) {
    r.read_unit_data(tag);
  } else if constexpr (OneValue<T>) {
    json::read_variant_data(r, tag, data.value, "newtype variant");
  } else {
    r.require_data(tag, "tuple variant");
    const std::string& text = expect.text[tag.index];
    const std::string& with = expect.with_count[tag.index];
    if constexpr (Triple<T>)
      read_tuple(r, text, with, data.first, data.second, data.third);
    else
      read_tuple(r, text, with, data.first, data.second);
  }
}

// Turns the runtime index into a compile-time one: the fold compares tag.index with each I, and
// only the match is emplaced and read. The emplace comes before the read and replaces the old
// alternative with a default one, even if the type is the same, so no old field survives and a
// failed read leaves a partly filled value.
template <class V, size_t N, size_t... I>
void read_alternative(json::Reader& r, const json::VariantTag& tag, V& value,
                      const TupleExpectations<N>& expect, std::index_sequence<I...>) {
  ((tag.index == I ? read_data(r, tag, value.template emplace<I>(), expect) : void()), ...);
}

template <class V, size_t N>
void read_tagged(json::Reader& r, V& value, const std::string_view (&names)[N],
                 const TupleExpectations<N>& expect) {
  static_assert(N == kAlternatives<V>);
  // The position of the name in the table becomes tag.index, which must be a valid variant index;
  // the assertion above ensures that the table and the variant have equal length.
  json::VariantTag tag = r.begin_variant(names);
  read_alternative(r, tag, value, expect, std::make_index_sequence<N>());
  r.end_variant(tag);
}

}  // namespace

void to_json(json::Writer& w, const GlassesCommand& command) {
  write_tagged(w, command.value, kCommandNames);
}

void to_json(json::Writer& w, const ServerMessage& message) {
  write_tagged(w, message.value, kServerNames);
}

void to_json(json::Writer& w, const FusionEvent& event) {
  write_tagged(w, event.value, kFusionNames);
}

void to_json(json::Writer& w, const ClientMessage& message) {
  write_tagged(w, message.value, kClientNames);
}

void from_json(json::Reader& r, FusionEvent& event) {
  // Built on the first call and then shared read-only by later ones, since C++ makes the
  // initialisation of a local static thread-safe. This avoids building the strings for each
  // message.
  static const TupleExpectations expect("FusionEvent", kFusionNames);
  read_tagged(r, event.value, kFusionNames, expect);
}

void from_json(json::Reader& r, ClientMessage& message) {
  static const TupleExpectations expect("ClientMessage", kClientNames);
  read_tagged(r, message.value, kClientNames, expect);
}

void append_server_message_json(std::string& out, const ServerMessage& message) {
  json::append_text(out, message);
}

std::string server_message_to_json(const ServerMessage& message) { return json::to_text(message); }

tl::expected<ClientMessage, json::Error> client_message_from_json(std::string_view bytes) {
  return json::from_text<ClientMessage>(bytes);
}

tl::expected<void, json::Error> client_message_read_json(std::string_view bytes,
                                                         ClientMessage& message) {
  return json::read_text_into(bytes, message);
}

}  // namespace skyloom::api
