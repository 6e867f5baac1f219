#include "fake_dart.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/shared_library.hpp"

namespace fake_ui {
namespace {

struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<int64_t, std::deque<Bytes>> messages;
  std::set<int64_t> refused;
  int posted = 0;
};

Mailbox& mailbox() {
  static auto* const box = new Mailbox();
  return *box;
}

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

// The Dart runtime copies what it needs before Dart_PostCObject returns; so does this one, and it
// then runs the finaliser, as the runtime does once the array is collected.
bool fake_post(Dart_Port port, Dart_CObject* object) {
  auto& box = mailbox();
  {
    std::lock_guard lock(box.mutex);
    if (box.refused.count(port)) return false;
  }
  EXPECT_EQ(object->type, Dart_CObject_kExternalTypedData);
  const auto& data = object->value.as_external_typed_data;
  EXPECT_EQ(data.type, Dart_TypedData_kUint8);
  EXPECT_GT(data.length, 0);
  EXPECT_NE(data.data, nullptr);
  EXPECT_NE(data.callback, nullptr);
  Bytes bytes(data.data, data.data + data.length);
  data.callback(nullptr, data.peer);
  {
    std::lock_guard lock(box.mutex);
    box.messages[port].push_back(std::move(bytes));
    ++box.posted;
  }
  box.arrived.notify_all();
  return true;
}

bool post_entry_stub(Dart_Port, Dart_CObject*) { return false; }

}  // namespace

void* core_symbol(const char* name) { return library().symbol(name); }

const Core& core() {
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
  static const DartApiEntry entries[] = {
      {"Dart_PostCObject", reinterpret_cast<void (*)()>(&post_entry_stub)}, {nullptr, nullptr}};
  static const DartApi api = {2, 5, entries};
  ASSERT_EQ(core().init_dart_api_dl(const_cast<DartApi*>(&api)), 0);
  core().store_dart_post_cobject(&fake_post);
}

void refuse_port(int64_t port) {
  std::lock_guard lock(mailbox().mutex);
  mailbox().refused.insert(port);
}

int posted_count() {
  std::lock_guard lock(mailbox().mutex);
  return mailbox().posted;
}

int64_t new_port() {
  static std::atomic<int64_t> next{1000};
  return next++;
}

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
  Bytes out(result.ptr, result.ptr + (result.len > 0 ? result.len : 0));
  core().free_sync_result(result);
  return out;
}

std::optional<Bytes> next_message(int64_t port, std::chrono::milliseconds timeout) {
  auto& box = mailbox();
  std::unique_lock lock(box.mutex);
  if (!box.arrived.wait_for(lock, timeout, [&] { return !box.messages[port].empty(); }))
    return std::nullopt;
  Bytes out = std::move(box.messages[port].front());
  box.messages[port].pop_front();
  return out;
}

bool stays_silent(int64_t port, std::chrono::milliseconds time) {
  return !next_message(port, time).has_value();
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

std::string message_text(const Bytes& message) {
  if (message.size() < 5) return "<short message>";
  uint32_t len = message[1] | message[2] << 8 | message[3] << 16 | uint32_t(message[4]) << 24;
  if (message.size() != 5 + size_t(len)) return "<bad text length>";
  return std::string(message.begin() + 5, message.end());
}

}  // namespace fake_ui
