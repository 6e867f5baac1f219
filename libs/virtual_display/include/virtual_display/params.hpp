#pragma once
// The parameters of a new virtual monitor, as the UI sends them.

#include <cstdint>
#include <string>

#include "json/codec.hpp"

namespace vdisplay {

// The UI sends all six fields; unused_value and unused_flag travel with the add command and are
// never read.
struct VirtualDisplayParams {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t unused_value = 0;
  bool unused_flag = false;
  uint32_t refresh_rate = 0;
  std::string name;

  bool operator==(const VirtualDisplayParams&) const = default;
};

constexpr auto json_record(json::Tag<VirtualDisplayParams>) {
  return json::record("struct VirtualDisplayParams",
                      json::field("width", &VirtualDisplayParams::width),
                      json::field("height", &VirtualDisplayParams::height),
                      json::field("unused_value", &VirtualDisplayParams::unused_value),
                      json::field("unused_flag", &VirtualDisplayParams::unused_flag),
                      json::field("refresh_rate", &VirtualDisplayParams::refresh_rate),
                      json::field("name", &VirtualDisplayParams::name));
}

}  // namespace vdisplay
