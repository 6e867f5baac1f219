/*
 * Loads skyloom_core once, resolves its exports into one table and lets the tests call them as the
 * UI would. install_fake_dart has to run before a call whose answer is awaited, because it gives
 * the library the recorder that the tests read messages from. Arguments travel in buffers from the
 * library's own allocator and are not freed here after dispatch; a sync result is copied and then
 * given back. The byte helpers write and read little-endian messages.
 */
#include "fake_dart.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/shared_library.hpp"

namespace fake_ui {
namespace {

// The pointer is never deleted, so the library is not unloaded through it and the functions looked
// up stay valid.
const platform::SharedLibrary& library() {
  static const auto* const lib = [] {
    auto opened = platform::SharedLibrary::open(SKYLOOM_CORE_PATH);
    if (!opened) {
      ADD_FAILURE() << "cannot load " << SKYLOOM_CORE_PATH << ": " << opened.error();
      std::abort();
    }
    return new platform::SharedLibrary(std::move(*opened));
  }();
  return *lib;
}

template <class Fn>
Fn lookup(const char* name) {
  auto fn = library().function<Fn>(name);
  if (!fn) ADD_FAILURE() << "missing export " << name;
  return fn;
}

bool post_entry_stub(Dart_Port, Dart_CObject*) { return false; }

}  // namespace

void* core_symbol(const char* name) { return library().symbol(name); }

const Core& core() {
  // The initialisers follow the field order of Core; two exports of the same signature swapped
  // here would still compile.
  static const Core* const c = new Core{
      lookup<decltype(Core::dispatch_primary)>("dispatch_primary"),
      lookup<decltype(Core::dispatch_sync)>("dispatch_sync"),
      lookup<decltype(Core::api_content_hash)>("api_content_hash"),
      lookup<decltype(Core::deliver_callback_output)>("deliver_callback_output"),
      lookup<decltype(Core::alloc)>("skyloom_rt_alloc"),
      lookup<decltype(Core::resize)>("skyloom_rt_resize"),
      lookup<decltype(Core::free)>("skyloom_rt_free"),
      lookup<decltype(Core::free_sync_result)>("skyloom_rt_free_sync_result"),
      lookup<decltype(Core::store_dart_post_cobject)>("skyloom_rt_store_dart_post_cobject"),
      lookup<decltype(Core::init_dart_api_dl)>("skyloom_rt_init_dart_api_dl"),
      lookup<decltype(Core::new_shutdown_callback)>("skyloom_rt_new_shutdown_callback"),
  };
  return *c;
}

void install_fake_dart() {
  // Static, so the table outlives this call; the null entry ends the list.
  static const DartApiEntry entries[] = {
      {"Dart_PostCObject", reinterpret_cast<void (*)()>(&post_entry_stub)}, {nullptr, nullptr}};
  static const DartApi api = {2, 5, entries};
  ASSERT_EQ(core().init_dart_api_dl(const_cast<DartApi*>(&api)), 0);
  core().store_dart_post_cobject(&post_recorder::record_post);
}

// With 3 bytes and an extra of 2, alloc gets 5 and only the first 3 are written here.
SkyBuffer make_buffer(const Bytes& bytes, int32_t extra) {
  auto size = static_cast<int32_t>(bytes.size()) + extra;
  SkyBuffer buffer = core().alloc(size);
  if (!bytes.empty()) std::memcpy(buffer.ptr, bytes.data(), bytes.size());
  return buffer;
}

void call_primary(int32_t id, int64_t port, const Bytes& args, int32_t extra,
                  std::optional<int32_t> data_len) {
  SkyBuffer buffer = make_buffer(args, extra);
  core().dispatch_primary(id, port, buffer.ptr, buffer.len,
                          data_len.value_or(static_cast<int32_t>(args.size())));
}

Bytes call_sync(int32_t id, const Bytes& args) {
  SkyBuffer buffer = make_buffer(args);
  SkyBuffer result =
      core().dispatch_sync(id, buffer.ptr, buffer.len, static_cast<int32_t>(args.size()));
  EXPECT_NE(result.ptr, nullptr);
  EXPECT_GT(result.len, 0);
  // EXPECT does not stop the test, so a negative length is taken as zero here.
  Bytes out(result.ptr, result.ptr + (result.len > 0 ? result.len : 0));
  core().free_sync_result(result);
  return out;
}

Bytes i32_bytes(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

Bytes wire_text(std::string_view s) {
  Bytes out = i32_bytes(static_cast<int32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The kind byte is not checked. A stated length of 3 needs a message of exactly 8 bytes; a
// mismatch gives a placeholder text instead of a throw, which suits failure output.
std::string message_text(const Bytes& message) {
  if (message.size() < 5) return "<short message>";
  uint32_t len = message[1] | message[2] << 8 | message[3] << 16 | uint32_t(message[4]) << 24;
  if (message.size() != 5 + size_t(len)) return "<bad text length>";
  return std::string(message.begin() + 5, message.end());
}

}  // namespace fake_ui
