#include "bridge/result.hpp"

#include "platform/utf.hpp"

namespace skyloom::bridge {

HeapBytes encode_result_unit() {
  WireWriter writer;
  writer.write_u8(static_cast<uint8_t>(MessageKind::ResultOk));
  return writer.finish();
}

HeapBytes encode_result_error(const platform::Error& error) {
  WireWriter writer;
  writer.write_u8(static_cast<uint8_t>(MessageKind::ResultError));
  writer.write_string(platform::make_valid_utf8(error.debug_text()));
  return writer.finish();
}

}  // namespace skyloom::bridge
