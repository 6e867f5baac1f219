// The call table's generated roads, over a table of test calls: decoding by parameter type,
// the three modes, and every way a call can end.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "api/codec.hpp"
#include "bridge/call_table.hpp"
#include "platform/error.hpp"
#include "post_recorder.hpp"

namespace skyloom::bridge {
namespace {

using Bytes = std::vector<uint8_t>;

// The next message on the port; empty when none came.
Bytes wait_message(int64_t port) { return post_recorder::next_message(port).value_or(Bytes{}); }

// Skips five bytes, the status byte and the four-byte length in front of the text, and takes the
// rest without comparing it with that length. A message of exactly five bytes gives an empty text;
// a shorter one gives a marker, so a comparison fails readably and nothing is read past the end.
std::string text_of(const Bytes& m) {
  if (m.size() < 5) return "<short>";
  return std::string(m.begin() + 5, m.end());
}

// ---- test calls ----

std::string join(int32_t n, std::string s) { return std::to_string(n) + ":" + s; }
// The byte FF can't occur in valid UTF-8, so this text also shows what happens to a message that
// can't be sent as it stands.
int32_t fails_with_panic() { throw platform::Panic("broken \xFF invariant"); }
int32_t fails_with_exception() { throw std::runtime_error("plain exception"); }
// An int isn't derived from std::exception, so a handler for that type doesn't match and there is
// no message to take. The expected text is therefore a fixed sentence.
int32_t fails_with_nothing() { throw 7; }
// Gives 5 or an error with one cause, which lets one call reach both the success and the error
// form of the result.
[[nodiscard]] tl::expected<int32_t, platform::Error> fallible(bool ok) {
  if (ok) return 5;
  return tl::unexpected(platform::Error{"outer", {"inner"}, ""});
}
tova::Fps echo_fps(tova::Fps fps) { return fps; }
void nothing() {}

// Waits on the executor it already runs on, so the result is produced after a suspension and not
// during the first run of the coroutine. Adding one shows that the argument survived the wait.
asio::awaitable<uint32_t> later(uint32_t v) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
  co_return v + 1;
}
asio::awaitable<void> later_fails() {
  // Goes once through the executor's queue before throwing, so the exception leaves a resumed
  // coroutine and not the call that started it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw platform::Panic("async failure");
}

// The mutex guards the three counters below. The condition variable serves both directions: calls
// announce that they have started, and the test announces released permits. Waiters therefore need
// a predicate.
std::mutex g_block_mutex;
std::condition_variable g_block_cv;
int g_running = 0, g_max_running = 0, g_released = 0;
// Holds its thread until the test grants a permit through g_released, then uses up exactly one.
// The wait gives up the mutex, so further calls can enter and be counted while this one is
// blocked.
int32_t blocking() {
  std::unique_lock lock(g_block_mutex);
  ++g_running;
  g_max_running = std::max(g_max_running, g_running);
  // Wakes the test, which waits for g_running to reach the number of threads; without this it
  // would sit out its timeout.
  g_block_cv.notify_all();
  g_block_cv.wait(lock, [] { return g_released > 0; });
  --g_released;
  --g_running;
  return 0;
}

using TestCalls = CallTable<                 //
    Call<1, "join", CallMode::Pool, &join>,  //
    Call<2, "fails_with_panic", CallMode::Pool, &fails_with_panic>,
    Call<3, "fails_with_exception", CallMode::Pool, &fails_with_exception>,
    Call<4, "fails_with_nothing", CallMode::Pool, &fails_with_nothing>,
    Call<5, "fallible", CallMode::Pool, &fallible>,         //
    Call<6, "echo_fps", CallMode::Pool, &echo_fps>,         //
    Call<7, "nothing", CallMode::Pool, &nothing>,           //
    Call<8, "later", CallMode::Async, &later>,              //
    Call<9, "later_fails", CallMode::Async, &later_fails>,  //
    Call<10, "blocking", CallMode::Pool, &blocking>,        //
    Call<60, "join_sync", CallMode::Sync, &join>,           //
    Call<61, "panic_sync", CallMode::Sync, &fails_with_panic>>;

// Calls through the generated dispatcher with a buffer from the C heap, as the UI hands it over.
int64_t call(int32_t id, const Bytes& args) {
  // Stored on every call, so a case doesn't depend on the post function an earlier case left
  // behind.
  store_post_function(&post_recorder::record_post);
  // The extra byte keeps the request above zero for calls without arguments, where malloc(0) may
  // return null. The buffer isn't freed here, because the dispatcher takes it over.
  auto* buffer = static_cast<uint8_t*>(std::malloc(args.size() + 1));
  std::copy(args.begin(), args.end(), buffer);
  int64_t port = post_recorder::new_port();
  dispatch_primary<TestCalls>(id, port, buffer, static_cast<int32_t>(args.size()),
                              static_cast<int32_t>(args.size()));
  // Returns the port and not the message, so a caller can start several calls before it waits for
  // any result. The worker pool test depends on that.
  return port;
}

// Needs no port, since the encoded result is the return value. That result is a buffer the caller
// owns, so it is copied out before it is freed.
Bytes call_sync(int32_t id, const Bytes& args) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(args.size() + 1));
  std::copy(args.begin(), args.end(), buffer);
  SkyBuffer result = dispatch_sync<TestCalls>(id, buffer, static_cast<int32_t>(args.size()),
                                              static_cast<int32_t>(args.size()));
  Bytes out(result.ptr, result.ptr + result.len);
  std::free(result.ptr);
  return out;
}

// The fold over the comma operator runs from left to right, so the bytes follow the argument
// order. The exact type of a value picks its encoding: int32_t{7} takes four bytes, true takes
// one.
Bytes encode(auto&&... values) {
  WireWriter w;
  (Wire<std::decay_t<decltype(values)>>::encode(w, values), ...);
  HeapBytes b = w.finish();
  return Bytes(b.data(), b.data() + b.size());
}

TEST(CallTable, DecodesParametersInOrderAndEncodesTheResult) {
  // Status byte 0, then the encoded text: length 7 in four bytes and seven characters, 12 bytes
  // together. A call returning void posts the status byte alone.
  Bytes expected = {0};
  Bytes text = encode(std::string("7:seven"));
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(wait_message(call(1, encode(int32_t{7}, std::string("seven")))), expected);
  EXPECT_EQ(wait_message(call(7, {})), Bytes{0});
  EXPECT_EQ(wait_message(call(6, encode(int32_t{4}))), (Bytes{0, 4, 0, 0, 0}));
}

// Arguments that fail to decode end with status 3, like an exception inside the call. In the first
// row two of the four bytes of n exist; a length of -1 is refused before any text is read.
TEST(CallTable, ReportsMalformedArgumentsAsPanickedCalls) {
  const struct {
    int32_t id;
    Bytes args;
    std::string text;
  } cases[] = {
      {1, {1, 0}, "failed to fill whole buffer"},
      {1, encode(int32_t{1}, int32_t{5}), "failed to fill whole buffer"},  // text promised, absent
      {1, encode(int32_t{1}, int32_t{-1}), "capacity overflow"},
      {1, {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {1, encode(int32_t{1}, int32_t{0x7FFFFFFF}), "failed to fill whole buffer"},
      {6, encode(int32_t{5}),
       "internal error: entered unreachable code: Invalid variant for Fps: 5"},
      {6, encode(int32_t{-1}),
       "internal error: entered unreachable code: Invalid variant for Fps: -1"},
  };
  for (const auto& c : cases) {
    Bytes m = wait_message(call(c.id, c.args));
    // Stops the case when no message came, since indexing an empty vector is undefined.
    ASSERT_FALSE(m.empty()) << c.text;
    EXPECT_EQ(m[0], 3) << c.text;
    EXPECT_EQ(text_of(m), c.text);
  }
}

TEST(CallTable, ReportsFailuresInsideTheCall) {
  const struct {
    int32_t id;
    std::string text;
  } cases[] = {
      {2, "broken \xEF\xBF\xBD invariant"},  // made valid UTF-8
      {3, "plain exception"},
      {4, "call failed without a message"},
  };
  for (const auto& c : cases) {
    Bytes m = wait_message(call(c.id, {}));
    ASSERT_FALSE(m.empty()) << c.id;
    EXPECT_EQ(m[0], 3);
    EXPECT_EQ(text_of(m), c.text);
  }
}

// A returned error has status 1, apart from the 3 of a thrown one. Its text is the message, an
// empty line and the indented cause.
TEST(CallTable, PostsTheErrorOfAFallibleCallAsResultError) {
  EXPECT_EQ(wait_message(call(5, encode(true))), (Bytes{0, 5, 0, 0, 0}));
  Bytes m = wait_message(call(5, encode(false)));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(text_of(m), "outer\n\nCaused by:\n    inner");
}

TEST(CallTable, AppendsTheBacktraceOnceCaptureIsOn) {
  platform::enable_failure_backtraces();
  std::string text = text_of(wait_message(call(2, {})));
  platform::set_failure_backtraces(false);  // the Windows suite runs every case in one process
  // rfind with position 0 matches at the start only, so this asks whether the text begins with the
  // message and a line break. What follows depends on the build, so the next check merely wants
  // something there.
  EXPECT_EQ(text.rfind("broken \xEF\xBF\xBD invariant\n", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("broken \xEF\xBF\xBD invariant\n").size());
}

TEST(CallTable, RunsAsyncCallsOnTheRuntime) {
  EXPECT_EQ(wait_message(call(8, encode(uint32_t{41}))), (Bytes{0, 42, 0, 0, 0}));
  Bytes m = wait_message(call(9, {}));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], 3);
  EXPECT_EQ(text_of(m), "async failure");
}

TEST(CallTable, RunsSyncCallsOnTheCallingThread) {
  Bytes ok = call_sync(60, encode(int32_t{2}, std::string("x")));
  // Status 0, then the text "2:x" with its length of 3.
  EXPECT_EQ(ok, (Bytes{0, 3, 0, 0, 0, '2', ':', 'x'}));
  Bytes failed = call_sync(61, {});
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0], 3);
  EXPECT_EQ(text_of(failed), "broken \xEF\xBF\xBD invariant");
  // Four bytes for n, four for a text length of 0, and a ninth byte that no parameter takes. The
  // call is refused although its parameters decoded.
  Bytes extra = call_sync(60, {0, 0, 0, 0, 0, 0, 0, 0, 9});
  ASSERT_FALSE(extra.empty());
  EXPECT_EQ(extra[0], 3);
  EXPECT_EQ(text_of(extra),
            "argument bytes do not match the data length: data_len is 9, the arguments end at 8");
}

// Fills every thread with a blocked call, queues one more, and frees a single thread to see the
// queued call take its place. The n + 1 permits match the n + 1 calls, so the counters end at
// zero.
TEST(WorkerPool, RunsOneCallPerThreadInQueueOrder) {
  const int n = static_cast<int>(bridge_runtime().bridge_worker_pool.size());
  std::vector<int64_t> ports;
  for (int i = 0; i <= n; ++i) ports.push_back(call(10, {}));
  {
    std::unique_lock lock(g_block_mutex);
    ASSERT_TRUE(
        g_block_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_running == n; }));
  }
  // Gives a pool that runs too many calls time to start the last one. Without the pause the next
  // check could pass just because that call hadn't begun yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(g_block_mutex);
    EXPECT_EQ(g_running, n);  // the last call waits for a free thread
    g_released = 1;
  }
  g_block_cv.notify_all();
  {
    std::unique_lock lock(g_block_mutex);
    // Both conditions are needed. Before the release g_running is already n, and after it
    // g_released reaches 0 while one thread may still be between calls. Together they mean that
    // one call left and the queued one came in.
    ASSERT_TRUE(g_block_cv.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return g_released == 0 && g_running == n; }));
    g_released = n;
  }
  g_block_cv.notify_all();
  for (int64_t port : ports) EXPECT_EQ(wait_message(port), (Bytes{0, 0, 0, 0, 0}));
  // The high-water mark also catches a moment with too many calls at once that the checks above
  // didn't see.
  EXPECT_EQ(g_max_running, n);
}

}  // namespace
}  // namespace skyloom::bridge
