#pragma once
// The table of the API's calls: one row per function id.

#include "api/skyloom.hpp"
#include "bridge/call_table.hpp"
#include "bridge/codec.hpp"

namespace skyloom::bridge {

using ApiCalls = CallTable<
    Call<50, "fps_default", CallMode::Pool, &api::fps_default>>;

}  // namespace skyloom::bridge
