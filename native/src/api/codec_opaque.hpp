#pragma once
// Results that hand out new objects: the display setups, whose every record reaches the UI as a
// fresh ArDisplaySetupState handle with one reference the UI must release.

#include <memory>

#include "api/codec.hpp"
#include "bridge/opaque.hpp"
#include "common_tova/data/display_setup.hpp"

namespace skyloom::bridge {

SKY_OPAQUE_TYPE(tova::ArDisplaySetupState, ArDisplaySetupState);

// Encoding registers a copy of the record in a new cell; it is never decoded (no call takes one).
template <>
struct Wire<tova::ArDisplaySetupState> {
  static void encode(WireWriter& w, const tova::ArDisplaySetupState& state) {
    encode_opaque(opaque_register(std::make_unique<tova::ArDisplaySetupState>(state)), w);
  }
};

// Entries of the setup's name and its handles, in the map's order.
template <>
struct Wire<tova::ArSpaceDisplaySetup> {
  static void encode(WireWriter& w, const tova::ArSpaceDisplaySetup& setup) {
    WireMap<decltype(setup.setups), std::string, std::vector<tova::ArDisplaySetupState>>::encode(
        w, setup.setups);
  }
};

}  // namespace skyloom::bridge
