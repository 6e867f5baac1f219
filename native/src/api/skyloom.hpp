#pragma once
// The API's free functions.

#include "common_tova/data/fps.hpp"

namespace skyloom::api {

tova::Fps fps_default();

}  // namespace skyloom::api
