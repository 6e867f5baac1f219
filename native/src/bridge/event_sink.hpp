#pragma once
// The endpoint of one UI stream: a Dart port that receives items and error texts, then exactly
// one StreamClosed when the last copy of the sink is gone. Sinks are copied freely and used from
// any thread; the producers (the socket service's tasks, the USB watcher) post through them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/post.hpp"
#include "bridge/wire.hpp"

namespace skyloom::bridge {

// Shared by every copy of one sink; posts StreamClosed to the port when the last copy goes.
class SinkCloser {
 public:
  explicit SinkCloser(int64_t port) : port_(port) {}
  SinkCloser(const SinkCloser&) = delete;
  SinkCloser& operator=(const SinkCloser&) = delete;
  ~SinkCloser();

  int64_t port() const { return port_; }

 private:
  int64_t port_;
};

struct EventSink {
  int64_t port = 0;
  std::shared_ptr<SinkCloser> closer;

  // A new sink, with a closer of its own, on the port.
  static EventSink on_port(int64_t port);
};

// The port text of a stream argument: a signed decimal i64, an optional leading '+' or '-',
// nothing else. Panics with the parse failure.
int64_t parse_port(std::string_view text);

// A stream argument: the port as text.
template <>
struct Wire<EventSink> {
  static EventSink decode(WireReader& r) { return EventSink::on_port(parse_port(r.read_string())); }
};

// Posts kind and payload to the sink's port; true when the UI took it. A refused item is freed
// at once, nothing is printed, and the sink stays usable.
bool event_sink_post(const EventSink& sink, HeapBytes message) noexcept;

// An item: ResultOk, then the value in wire form.
template <class T>
bool event_sink_add(const EventSink& sink, const T& item) noexcept {
  HeapBytes message;
  try {
    WireWriter writer;
    writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
    Wire<T>::encode(writer, item);
    message = writer.finish();
  } catch (...) {
    return false;  // not delivered; encoding fails only for want of memory or a giant text
  }
  return event_sink_post(sink, std::move(message));
}

// An error of the stream: ResultError, then the text.
bool event_sink_add_error(const EventSink& sink, std::string_view text) noexcept;

}  // namespace skyloom::bridge
