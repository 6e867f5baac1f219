// The dispatchers and the runtime's entry points, through the exports only.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "fake_dart.hpp"

namespace fake_ui {
namespace {

// This call takes no arguments and has a fixed result, so the tests below can use it to watch the
// dispatcher and the runtime rather than the function.
constexpr int32_t kFpsDefault = 50;
// Status byte 0 for success, then the tag 1 as a little-endian 32-bit integer.
const Bytes kFpsDefaultResult = {0x00, 0x01, 0x00, 0x00, 0x00};

TEST(Exports, AreAllPresentByName) {
  for (const char* name : {"dispatch_primary",
                           "dispatch_sync",
                           "api_content_hash",
                           "deliver_callback_output",
                           "skyloom_rt_alloc",
                           "skyloom_rt_resize",
                           "skyloom_rt_free",
                           "skyloom_rt_free_sync_result",
                           "skyloom_rt_store_dart_post_cobject",
                           "skyloom_rt_init_dart_api_dl",
                           "skyloom_rt_new_shutdown_callback",
                           "skyloom_rt_finalize_u8",
                           "skyloom_rt_finalize_i8",
                           "skyloom_rt_finalize_u16",
                           "skyloom_rt_finalize_i16",
                           "skyloom_rt_finalize_u32",
                           "skyloom_rt_finalize_i32",
                           "skyloom_rt_finalize_u64",
                           "skyloom_rt_finalize_i64",
                           "skyloom_rt_finalize_f32",
                           "skyloom_rt_finalize_f64"})
    EXPECT_NE(core_symbol(name), nullptr) << name;
  for (const char* type :
       {"GlassesService", "FramegrabService", "SocketService", "VigemService", "VirtualDisplay",
        "ImuConfigPersistent", "ArSpaceDisplaySetupManager", "ArDisplaySetupState"}) {
    for (const char* op : {"opaque_retain_", "opaque_release_"}) {
      // Both entries must exist for every type, which makes 8 x 2 = 16 names, such as
      // opaque_retain_VigemService.
      std::string name = std::string(op) + type;
      auto* entry = reinterpret_cast<void (*)(uint64_t)>(core_symbol(name.c_str()));
      ASSERT_NE(entry, nullptr) << name;
      entry(12345);  // an id the registry does not hold: nothing happens
    }
  }
}

TEST(ApiContentHash, IsFixedBeforeAndAfterCalls) {
  // The hash is pinned as a literal, so a library with another value fails here. It is read again
  // after a finished call because calls must not change it.
  EXPECT_EQ(core().api_content_hash(), 1163932678);
  install_fake_dart();
  int64_t port = new_port();
  call_primary(kFpsDefault, port, {});
  ASSERT_TRUE(next_message(port));
  EXPECT_EQ(core().api_content_hash(), 1163932678);
}

TEST(InitDartApi, AcceptsOnlyMajorVersionTwo) {
  // The table's one entry is the null pair that ends it, so the answers below depend on the
  // version alone.
  static const DartApiEntry none[] = {{nullptr, nullptr}};
  static const DartApi v2 = {2, 0, none}, v3 = {3, 0, none}, v1 = {1, 9, none};
  EXPECT_EQ(core().init_dart_api_dl(const_cast<DartApi*>(&v2)), 0);
  EXPECT_EQ(core().init_dart_api_dl(const_cast<DartApi*>(&v3)), -1);
  EXPECT_EQ(core().init_dart_api_dl(const_cast<DartApi*>(&v1)), -1);
  EXPECT_EQ(core().init_dart_api_dl(nullptr), -1);
}

TEST(FpsDefault, PostsExactlyOneResult) {
  install_fake_dart();
  int64_t port = new_port();
  call_primary(kFpsDefault, port, {});
  EXPECT_EQ(next_message(port), kFpsDefaultResult);
  // next_message takes one message off the port; the silence after it rules out a second.
  EXPECT_TRUE(stays_silent(port));
}

TEST(PrimaryDispatch, ChecksTheEndOfTheArguments) {
  install_fake_dart();
  const struct {
    const char* name;
    Bytes args;
    // Bytes of capacity behind the arguments, which the default data_len does not count.
    int32_t extra;
    // The length declared to the dispatcher. Left out, it is the size of args. A row can declare
    // more than the buffer holds: the fourth has 0 + 4 bytes and claims 9.
    std::optional<int32_t> data_len;
    bool ok;
  } cases[] = {
      {"no arguments, no data", {}, 0, std::nullopt, true},
      {"spare capacity behind the data", {}, 16, 0, true},
      {"one byte too many", {0x00}, 0, std::nullopt, false},
      {"data length beyond the buffer", {}, 4, 9, false},
      {"negative data length", {}, 0, -1, false},
  };
  for (const auto& c : cases) {
    int64_t port = new_port();
    call_primary(kFpsDefault, port, c.args, c.extra, c.data_len);
    auto message = next_message(port);
    ASSERT_TRUE(message) << c.name;
    if (c.ok) {
      EXPECT_EQ(*message, kFpsDefaultResult) << c.name;
    } else {
      ASSERT_EQ((*message)[0], 3) << c.name;
      int32_t data_len = c.data_len.value_or(static_cast<int32_t>(c.args.size()));
      std::string text = message_text(*message);
      // The report names the declared length and the position where reading ended. The function
      // reads nothing, so that position is 0 in all three failing rows, while data_len is 1, 9 and
      // -1.
      EXPECT_NE(text.find("data_len is " + std::to_string(data_len)), std::string::npos) << text;
      EXPECT_NE(text.find("end at 0"), std::string::npos) << text;
    }
    EXPECT_TRUE(stays_silent(port, std::chrono::milliseconds(20))) << c.name;
  }
}

TEST(PrimaryDispatch, TakesNullAndNegativeLengthBuffers) {
  install_fake_dart();
  int64_t port = new_port();
  // Calls the export directly to be sure of a null pointer, which an empty argument list need not
  // give.
  core().dispatch_primary(kFpsDefault, port, nullptr, 0, 0);
  EXPECT_EQ(next_message(port), kFpsDefaultResult);

  port = new_port();
  SkyBuffer buffer = core().alloc(8);
  // The pointer is real and only the length is negative. That must not keep a call that needs no
  // bytes from answering.
  core().dispatch_primary(kFpsDefault, port, buffer.ptr, -8,
                          0);  // nothing readable, nothing needed
  EXPECT_EQ(next_message(port), kFpsDefaultResult);
}

TEST(PrimaryDispatch, ReportsUnknownIdsOnThePort) {
  install_fake_dart();
  // Ids 60, 61, 67 and 69 do exist, but dispatch_sync answers them, so on this side they must
  // count as unknown.
  for (int32_t id : {0, -1, 27, 60, 61, 67, 69, 82, INT32_MAX, INT32_MIN}) {
    int64_t port = new_port();
    call_primary(id, port, {0x01, 0x02});
    auto message = next_message(port);
    ASSERT_TRUE(message) << id;
    EXPECT_EQ((*message)[0], 3) << id;
    // The whole text is compared: the two argument bytes stay unread and must not turn this into a
    // report about the end of the arguments.
    EXPECT_EQ(message_text(*message),
              "dispatch_primary: unknown function id " + std::to_string(id));
    EXPECT_TRUE(stays_silent(port, std::chrono::milliseconds(20))) << id;
  }
}

TEST(SyncDispatch, ReturnsACallPanickedMessageForUnknownIds) {
  // The id of fps_default is known to the primary dispatcher only, so it is unknown here. The
  // answer is the return value, so no port is needed.
  for (int32_t id : {0, 27, kFpsDefault, 82, -5}) {
    Bytes message = call_sync(id, {0x07});
    ASSERT_FALSE(message.empty()) << id;
    EXPECT_EQ(message[0], 3) << id;
    EXPECT_EQ(message_text(message), "dispatch_sync: unknown function id " + std::to_string(id));
  }
}

TEST(RefusedPost, DropsTheMessageAndCarriesOn) {
  install_fake_dart();
  int64_t refused = new_port(), open = new_port();
  refuse_port(refused);
  // The refused call is made first, so the answer on the open port shows that a failed post does
  // not stop other calls.
  call_primary(kFpsDefault, refused, {});
  call_primary(kFpsDefault, open, {});
  EXPECT_EQ(next_message(open), kFpsDefaultResult);
  EXPECT_TRUE(stays_silent(refused));
}

TEST(DeliverCallbackOutput, FreesTheBufferAndPostsNothing) {
  install_fake_dart();
  int before = posted_count();
  for (int32_t call_id : {0, 1, -7, 12345}) {
    SkyBuffer buffer = make_buffer({1, 2, 3});
    // The callee takes over the buffer, so the test must not free it afterwards.
    core().deliver_callback_output(call_id, buffer.ptr, buffer.len, buffer.len);
  }
  core().deliver_callback_output(3, nullptr, 0, 0);
  EXPECT_EQ(posted_count(), before);
}

TEST(Buffers, AllocateZeroedResizeAndFree) {
  SkyBuffer buffer = core().alloc(16);
  ASSERT_NE(buffer.ptr, nullptr);
  EXPECT_EQ(buffer.len, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer.ptr[i], 0);
  std::memset(buffer.ptr, 0xAB, 16);
  // The returned pair replaces the old one, since growing may move the memory. The 16 old bytes
  // are kept and the 48 new ones are zero.
  buffer = core().resize(buffer.ptr, 16, 64);
  ASSERT_EQ(buffer.len, 64);
  EXPECT_EQ(buffer.ptr[15], 0xAB);
  for (int i = 16; i < 64; ++i) ASSERT_EQ(buffer.ptr[i], 0) << i;
  SkyBuffer same = core().resize(buffer.ptr, 64, -1);  // refused: unchanged
  EXPECT_EQ(same.ptr, buffer.ptr);
  EXPECT_EQ(same.len, 64);
  buffer = core().resize(buffer.ptr, 64, 4);
  EXPECT_EQ(buffer.len, 4);
  // The length passed is the one left by the last resize, 4 and not 64.
  core().free(buffer.ptr, buffer.len);

  // Zero and negative lengths give a null pointer with length 0, and free has to accept that pair.
  for (int32_t len : {0, -1, INT32_MIN}) {
    SkyBuffer empty = core().alloc(len);
    EXPECT_EQ(empty.ptr, nullptr) << len;
    EXPECT_EQ(empty.len, 0) << len;
    core().free(empty.ptr, empty.len);
  }
  // Resizing a null pointer of length 0 works as an allocation, zeroed bytes included.
  SkyBuffer grown = core().resize(nullptr, 0, 8);
  ASSERT_EQ(grown.len, 8);
  EXPECT_EQ(grown.ptr[7], 0);
  core().free(grown.ptr, grown.len);
}

TEST(ShutdownCallbacks, SilenceThePostsOnceAllHaveRun) {
  install_fake_dart();
  // Both callbacks are taken before either runs, so running the first leaves one outstanding. One
  // left over from elsewhere would keep the posts going and fail the second half.
  SkyShutdownCallback first = core().new_shutdown_callback();
  SkyShutdownCallback second = core().new_shutdown_callback();
  ASSERT_NE(first, nullptr);
  first();
  int64_t port = new_port();
  call_primary(kFpsDefault, port, {});
  EXPECT_EQ(next_message(port), kFpsDefaultResult);  // one callback still outstanding

  second();
  // Counted after the first answer has arrived, so only a post made for the second call could
  // change it.
  int before = posted_count();
  port = new_port();
  call_primary(kFpsDefault, port, {});
  EXPECT_TRUE(stays_silent(port, std::chrono::milliseconds(300)));
  EXPECT_EQ(posted_count(), before);  // the messages vanish (and are freed: see the leak check)
}

}  // namespace
}  // namespace fake_ui
