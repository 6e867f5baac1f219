/*
 * Builds the tagged messages of a stream and posts them to its port. Copies of a sink share one
 * closer, whose destructor sends the closing message, so that message follows the items posted
 * through those copies.
 */
#include "bridge/event_sink.hpp"

#include <limits>

#include "platform/error.hpp"
#include "platform/utf.hpp"

namespace skyloom::bridge {

SinkCloser::~SinkCloser() {
  // An exception leaving a destructor would end the process, so a failed allocation is swallowed
  // here.
  try {
    WireWriter writer;
    writer.write_u8(static_cast<uint8_t>(MessageKind::StreamClosed));
    post_task_result(writer.finish(), port_);
  } catch (...) {
    // no memory for one byte: the stream stays open on the UI's side
  }
}

EventSink EventSink::on_port(int64_t port) {
  return EventSink{port, std::make_shared<SinkCloser>(port)};
}

int64_t parse_port(std::string_view text) {
  if (text.empty()) throw platform::Panic("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) throw platform::Panic("invalid digit found in string");
  }
  // Accumulated as a negative number, whose range reaches the i64 minimum.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') throw platform::Panic("invalid digit found in string");
    int digit = c - '0';
    // The first test keeps value * 10 from overflowing, the second keeps the subtraction in range:
    // at -922337203685477580 a further digit 8 lands exactly on the minimum, while 9 is rejected.
    if (value < kMin / 10 || value * 10 < kMin + digit)
      throw platform::Panic(negative ? "number too small to fit in target type"
                                     : "number too large to fit in target type");
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart: 9223372036854775808 is accepted only with a leading
  // minus.
  if (value == kMin) throw platform::Panic("number too large to fit in target type");
  return -value;
}

bool event_sink_post(const EventSink& sink, HeapBytes message) noexcept {
  return post_message(sink.port, std::move(message));
}

bool event_sink_add_error(const EventSink& sink, std::string_view text) noexcept {
  HeapBytes message;
  // Building the message may throw, which noexcept would turn into termination; the caller gets
  // false instead.
  try {
    WireWriter writer;
    writer.write_u8(static_cast<uint8_t>(MessageKind::ResultError));
    writer.write_string(platform::make_valid_utf8(text));
    message = writer.finish();
  } catch (...) {
    return false;
  }
  return event_sink_post(sink, std::move(message));
}

}  // namespace skyloom::bridge
