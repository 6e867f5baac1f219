// The dispatchers of this API: the exported entry points over its call table.

#include "api/calls.hpp"
#include "skyloom_core.h"

using skyloom::api::ApiCalls;

extern "C" {

SKY_EXPORT void dispatch_primary(int32_t func_id, Dart_Port port, uint8_t* ptr, int32_t buf_len,
                                 int32_t data_len) {
  skyloom::bridge::dispatch_primary<ApiCalls>(func_id, port, ptr, buf_len, data_len);
}

SKY_EXPORT SkyBuffer dispatch_sync(int32_t func_id, uint8_t* ptr, int32_t buf_len,
                                   int32_t data_len) {
  return skyloom::bridge::dispatch_sync<ApiCalls>(func_id, ptr, buf_len, data_len);
}

SKY_EXPORT int32_t api_content_hash(void) { return SKYLOOM_API_CONTENT_HASH; }

}  // extern "C"
