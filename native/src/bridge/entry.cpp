// The exported entry points of the bridge's runtime: buffers, the post function, shutdown
// callbacks and finalisers. The dispatchers over this API's call table are in api/exports.cpp.
// No failure leaves them: calls report theirs on their port or in their returned message, and
// anything else is caught here.

#include <climits>
#include <cstdlib>
#include <cstring>

#include "bridge/call_table.hpp"
#include "bridge/guard.hpp"
#include "skyloom_core.h"

namespace skyloom::bridge {

SkyBuffer to_sync_result(HeapBytes message) noexcept {
  if (message.size() > static_cast<size_t>(INT32_MAX)) {
    try {
      message = call_panicked_message("the result does not fit in one synchronous message");
    } catch (...) {
      return SkyBuffer{nullptr, 0};
    }
  }
  auto len = static_cast<int32_t>(message.size());
  if (message.block() != message.data()) {  // the UI frees what it gets: give it a block of its own
    auto* own = static_cast<uint8_t*>(std::malloc(message.size()));
    if (!own) return SkyBuffer{nullptr, 0};
    std::memcpy(own, message.data(), message.size());
    return SkyBuffer{own, len};
  }
  return SkyBuffer{static_cast<uint8_t*>(message.release()), len};
}

}  // namespace skyloom::bridge

using namespace skyloom::bridge;

extern "C" {

SKY_EXPORT void deliver_callback_output(int32_t call_id, uint8_t* ptr, int32_t buf_len,
                                        int32_t data_len) {
  ArgBuffer buffer(ptr, buf_len, data_len);
  guarded("deliver_callback_output", [&] {
    if (auto waiter = bridge_runtime().callbacks.take(call_id)) waiter(std::move(buffer));
  });
}

SKY_EXPORT SkyBuffer skyloom_rt_alloc(int32_t len) {
  if (len <= 0) return SkyBuffer{nullptr, 0};
  auto* p = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(len), 1));
  return p ? SkyBuffer{p, len} : SkyBuffer{nullptr, 0};
}

SKY_EXPORT SkyBuffer skyloom_rt_resize(uint8_t* ptr, int32_t old_len, int32_t new_len) {
  if (new_len < 0) return SkyBuffer{ptr, old_len};  // refused: the buffer stays as it was
  if (new_len == 0) {
    std::free(ptr);
    return SkyBuffer{nullptr, 0};
  }
  auto* p = static_cast<uint8_t*>(std::realloc(ptr, static_cast<size_t>(new_len)));
  if (!p) return SkyBuffer{ptr, old_len};
  int32_t kept = ptr && old_len > 0 ? old_len : 0;
  if (new_len > kept) std::memset(p + kept, 0, static_cast<size_t>(new_len - kept));
  return SkyBuffer{p, new_len};
}

SKY_EXPORT void skyloom_rt_free(uint8_t* ptr, int32_t) { std::free(ptr); }

SKY_EXPORT void skyloom_rt_free_sync_result(SkyBuffer result) { std::free(result.ptr); }

SKY_EXPORT void skyloom_rt_store_dart_post_cobject(Dart_PostCObject_Type post) {
  store_post_function(post);
}

SKY_EXPORT intptr_t skyloom_rt_init_dart_api_dl(void* data) {
  // Posting goes through the function stored above; the table is only checked for its version.
  const auto* api = static_cast<const DartApi*>(data);
  return api && api->major == 2 ? 0 : -1;
}

SKY_EXPORT SkyShutdownCallback skyloom_rt_new_shutdown_callback(void) {
  return new_shutdown_callback();
}

#define SKY_FINALIZER(suffix) \
  SKY_EXPORT void skyloom_rt_finalize_##suffix(void*, void* peer) { std::free(peer); }
SKY_FINALIZER(u8)
SKY_FINALIZER(i8)
SKY_FINALIZER(u16)
SKY_FINALIZER(i16)
SKY_FINALIZER(u32)
SKY_FINALIZER(i32)
SKY_FINALIZER(u64)
SKY_FINALIZER(i64)
SKY_FINALIZER(f32)
SKY_FINALIZER(f64)
#undef SKY_FINALIZER

}  // extern "C"
