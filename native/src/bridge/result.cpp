/*
 * Builds the result messages that need no template: a call's plain success and its error.
 */
#include "bridge/result.hpp"

#include "platform/utf.hpp"

namespace skyloom::bridge {

void write_result_unit(WireWriter& writer) {
  writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
}

HeapBytes encode_result_unit() {
  // The whole message is one byte, 0 for ResultOk.
  WireWriter writer(1);
  write_result_unit(writer);
  return writer.finish();
}

void write_result_error(WireWriter& writer, const platform::Error& error) {
  writer.write_u8(static_cast<uint8_t>(MessageKind::ResultError));
  // The text is made valid UTF-8 first, whatever bytes it holds.
  writer.write_string(platform::make_valid_utf8(error.debug_text()));
}

HeapBytes encode_result_error(const platform::Error& error) {
  WireWriter writer;
  write_result_error(writer, error);
  return writer.finish();
}

}  // namespace skyloom::bridge
