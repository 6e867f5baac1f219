/*
 * Throws the Panics that the composed decoders raise for a wrong array length or an unknown
 * variant tag.
 */
#include "bridge/wire_compose.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"

namespace skyloom::bridge {

void fail_fixed_length(size_t expected, size_t received) {
  throw platform::Panic(
      fmt::format("Expected a Vec of length {} but it was {}", expected, received));
}

void fail_not_implemented() { throw platform::Panic("not implemented: "); }

}  // namespace skyloom::bridge
