#pragma once
// Plays the Dart runtime for skyloom_core: loads the library, stores the recording post function
// (post_recorder.hpp) and calls the exports.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "post_recorder.hpp"
#include "skyloom_core.h"

namespace fake_ui {

using post_recorder::Bytes;

// The library's exports, looked up by name.
struct Core {
  decltype(&::dispatch_primary) dispatch_primary;
  decltype(&::dispatch_sync) dispatch_sync;
  decltype(&::api_content_hash) api_content_hash;
  decltype(&::deliver_callback_output) deliver_callback_output;
  decltype(&::skyloom_rt_alloc) alloc;
  decltype(&::skyloom_rt_resize) resize;
  decltype(&::skyloom_rt_free) free;
  decltype(&::skyloom_rt_free_sync_result) free_sync_result;
  decltype(&::skyloom_rt_store_dart_post_cobject) store_dart_post_cobject;
  decltype(&::skyloom_rt_init_dart_api_dl) init_dart_api_dl;
  decltype(&::skyloom_rt_new_shutdown_callback) new_shutdown_callback;
};

// Loads the library once per process; a missing export fails the test that asks.
const Core& core();
void* core_symbol(const char* name);

// Installs the recording post function (and initialises the API table as the UI does).
void install_fake_dart();

// The recorder's view of what was posted.
using post_recorder::new_port;
using post_recorder::next_message;
using post_recorder::posted_count;
using post_recorder::refuse_port;
using post_recorder::stays_silent;

// An argument buffer from the library's allocator holding the bytes, and `extra` zero bytes more.
SkyBuffer make_buffer(const Bytes& bytes, int32_t extra = 0);

// dispatch_primary with a buffer of the bytes; data length = the bytes' size unless given.
void call_primary(int32_t id, int64_t port, const Bytes& args, int32_t extra = 0,
                  std::optional<int32_t> data_len = std::nullopt);

// dispatch_sync; copies the returned message and frees it through the runtime.
Bytes call_sync(int32_t id, const Bytes& args);

// Message helpers.
Bytes i32_bytes(int32_t v);
Bytes wire_text(std::string_view s);
// The text of a CallPanicked (kind 3) or ResultError (kind 1) message.
std::string message_text(const Bytes& message);

}  // namespace fake_ui
