#include "api/skyloom.hpp"

namespace skyloom::api {

tova::Fps fps_default() { return tova::Fps::F60; }

}  // namespace skyloom::api
