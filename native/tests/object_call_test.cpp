// Calls on opaque objects through the generated dispatcher, over a table of test calls: the life
// of each handle's reference on every road, the object's lock, handles in results, and streams.

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api/codec.hpp"
#include "bridge/call_table.hpp"
#include "bridge/event_sink.hpp"
#include "platform/error.hpp"
#include "post_recorder.hpp"

namespace skyloom::bridge {
namespace {

struct Counter {
  static inline std::atomic<int> alive{0};
  Counter() { ++alive; }
  Counter(Counter&& o) noexcept : value(o.value.load()) { ++alive; }
  ~Counter() { --alive; }
  int32_t get() const { return value; }
  std::atomic<int32_t> value{0};
  std::atomic<int> inside{0};      // calls running on it now
  std::atomic<int> max_inside{0};  // most calls seen at once
};

}  // namespace

template <>
struct OpaqueType<Counter> {
  static OpaqueRegistry& registry() {
    static auto* const r = new OpaqueRegistry("Counter", 40);
    return *r;
  }
};

namespace {

OpaqueRegistry& counters() { return OpaqueType<Counter>::registry(); }

using Bytes = std::vector<uint8_t>;

// The next message on the port; empty when none came.
Bytes wait_message(int64_t port) { return post_recorder::next_message(port).value_or(Bytes{}); }

std::string text_of(const Bytes& m) {
  return m.size() < 5 ? "<short>" : std::string(m.begin() + 5, m.end());
}

// ---- the test calls ----

Counter counter_new() { return Counter(); }
int32_t add(Counter& c, int32_t n) { return c.value += n; }
int32_t add_text(Counter& c, int32_t n, std::string text) {
  return c.value += n + static_cast<int32_t>(text.size());
}
int32_t fails(Counter&) { throw platform::Panic("inside the call"); }

std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
std::atomic<int> g_inside{0};  // calls inside stay(), over all objects

// Stays inside until the gate opens, counting the calls that overlap.
int32_t stay(const Counter& c_const) {
  auto& c = const_cast<Counter&>(c_const);
  ++g_inside;
  int now = ++c.inside;
  int seen = c.max_inside.load();
  while (now > seen && !c.max_inside.compare_exchange_weak(seen, now)) {
  }
  std::unique_lock lock(g_gate_mutex);
  g_gate_cv.wait(lock, [] { return g_gate_open; });
  --c.inside;
  --g_inside;
  return c.value;
}
int32_t stay_writing(Counter& c) { return stay(c); }

asio::awaitable<int32_t> add_later(Counter& c, int32_t n) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return c.value += n;
}

void listen(Counter&, EventSink sink) { event_sink_add(sink, int32_t{5}); }

using ObjectCalls =
    CallTable<Call<1, "Counter_new", CallMode::Pool, &counter_new>,
              Method<2, "Counter_add", CallMode::Pool, LockMode::Write, &add>,
              Method<3, "Counter_get", CallMode::Pool, LockMode::Read, &Counter::get>,
              Method<4, "Counter_add_text", CallMode::Pool, LockMode::Write, &add_text>,
              Method<5, "Counter_fails", CallMode::Pool, LockMode::Write, &fails>,
              Method<6, "Counter_stay", CallMode::Pool, LockMode::Read, &stay>,
              Method<7, "Counter_stay_writing", CallMode::Pool, LockMode::Write, &stay_writing>,
              Method<8, "Counter_add_later", CallMode::Async, LockMode::Write, &add_later>,
              Method<9, "Counter_listen", CallMode::Pool, LockMode::Write, &listen>>;

Bytes encode(auto&&... values) {
  WireWriter w;
  (Wire<std::decay_t<decltype(values)>>::encode(w, values), ...);
  HeapBytes b = w.finish();
  return Bytes(b.data(), b.data() + b.size());
}

int64_t call(int32_t id, const Bytes& args, std::optional<int64_t> port = std::nullopt) {
  store_post_function(&post_recorder::record_post);
  auto* buffer = static_cast<uint8_t*>(std::malloc(args.size() + 1));
  std::copy(args.begin(), args.end(), buffer);
  int64_t p = port.value_or(post_recorder::new_port());
  dispatch_primary<ObjectCalls>(id, p, buffer, static_cast<int32_t>(args.size()),
                                static_cast<int32_t>(args.size()));
  return p;
}

void wait_for(auto done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done());
}

int32_t i32_result(const Bytes& m) {
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m.empty() ? -1 : m[0], 0);
  return m.size() == 5 ? static_cast<int32_t>(m[1] | m[2] << 8 | m[3] << 16 | m[4] << 24) : -1;
}

// A new counter; the UI holds its one reference.
uint64_t new_counter() {
  Bytes m = wait_message(call(1, {}));
  EXPECT_EQ(m.size(), 13u);
  if (m.size() != 13) return 0;
  WireReader r(m.data() + 1, 12, 12);
  uint64_t id = r.read_u64();
  EXPECT_EQ(r.read_i32(), 40);  // the size hint
  return id;
}

void open_gate(bool open) {
  {
    std::lock_guard lock(g_gate_mutex);
    g_gate_open = open;
  }
  g_gate_cv.notify_all();
}

TEST(ObjectCalls, ConsumeTheReferenceOfTheirHandleOnEveryRoad) {
  uint64_t id = new_counter();
  ASSERT_EQ(counters().ref_count(id), 1);
  const struct {
    const char* name;
    int32_t fn;
    Bytes args;
    uint8_t kind;
  } cases[] = {
      {"success", 2, encode(id, int32_t{3}), 0},
      {"a later argument fails to decode", 4, encode(id, int32_t{1}, int32_t{-1}), 3},
      {"bytes left over", 2, encode(id, int32_t{1}, uint8_t{0}), 3},
      {"the call panics", 5, encode(id), 3},
      {"async success", 8, encode(id, int32_t{1}), 0},
  };
  for (const auto& c : cases) {
    counters().retain(id);  // the reference the argument carries
    Bytes m = wait_message(call(c.fn, c.args));
    ASSERT_FALSE(m.empty()) << c.name;
    EXPECT_EQ(m[0], c.kind) << c.name << ": " << text_of(m);
    EXPECT_EQ(counters().ref_count(id), 1) << c.name;  // released before the message was posted
  }
  EXPECT_EQ(i32_result(wait_message(call(3, encode(id)))),
            4);  // the UI's own reference, handed over
  EXPECT_EQ(counters().ref_count(id), std::nullopt);
}

TEST(ObjectCalls, ReportAnUnknownHandleAsAPanickedCall) {
  Bytes m = wait_message(call(3, encode(uint64_t{999999})));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], 3);
  EXPECT_EQ(text_of(m), "opaque handle 999999 not found in Counter registry");
}

TEST(ObjectCalls, KeepTheObjectAliveWhileACallHoldsItsLastReference) {
  int before = Counter::alive;
  uint64_t id = new_counter();
  open_gate(false);
  int64_t port = call(7, encode(id));  // hands over the UI's only reference
  wait_for([&] { return counters().ref_count(id) == 1 && Counter::alive == before + 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counters().ref_count(id), 1);  // held by the running call
  open_gate(true);
  EXPECT_EQ(i32_result(wait_message(port)), 0);
  EXPECT_EQ(counters().ref_count(id), std::nullopt);
  EXPECT_EQ(Counter::alive, before);
}

// Reads share the object, a write has it alone.
TEST(ObjectCalls, ShareReadLocksAndSerialiseWrites) {
  uint64_t id = new_counter();
  open_gate(false);
  for (int i = 0; i < 3; ++i) counters().retain(id);  // one for each call
  int64_t r1 = call(6, encode(id));
  int64_t r2 = call(6, encode(id));
  wait_for([] { return g_inside == 2; });       // both readers hold the lock at once
  int64_t w = call(2, encode(id, int32_t{7}));  // queued behind the readers
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(post_recorder::messages_on(w).empty());  // the write waits
  open_gate(true);
  EXPECT_EQ(i32_result(wait_message(r1)), 0);
  EXPECT_EQ(i32_result(wait_message(r2)), 0);
  EXPECT_EQ(i32_result(wait_message(w)), 7);
  opaque_lookup<Counter>(id);  // drops the UI's last reference with the handle
}

// A result that cannot be posted takes its new object with it.
TEST(ObjectCalls, ReleaseNewObjectsOfAResultThatCannotBePosted) {
  int before = Counter::alive;
  size_t registered = counters().size();
  int64_t port = post_recorder::new_port();
  post_recorder::refuse_port(port);
  call(1, {}, port);
  // The object lives from the call until its refused post; it must be gone after that.
  wait_for([&] { return post_recorder::refused_count(port) == 1; });
  wait_for([&] { return Counter::alive == before && counters().size() == registered; });
  EXPECT_EQ(counters().size(), registered);
  EXPECT_EQ(Counter::alive, before);
}

TEST(EventSink, ParsesThePortText) {
  const struct {
    std::string text;
    std::optional<int64_t> port;
    std::string failure;
  } cases[] = {
      {"12", 12, ""},
      {"+12", 12, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {" 1", std::nullopt, "invalid digit found in string"},
      {"0x1", std::nullopt, "invalid digit found in string"},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(parse_port(c.text), c.port) << c.text;
    } catch (const platform::Panic& p) {
      EXPECT_EQ(p.message(), c.failure) << c.text;
    }
  }
}

// The stream port gets its items, then exactly one StreamClosed once the last copy is gone; a
// prepare step that fails after making the sink closes the stream too.
TEST(EventSink, ClosesTheStreamOnceWhenItsLastCopyGoes) {
  store_post_function(&post_recorder::record_post);
  int64_t port = post_recorder::new_port();
  {
    EventSink sink = EventSink::on_port(port);
    EventSink copy = sink;
    EXPECT_TRUE(event_sink_add(copy, int32_t{1}));
    EXPECT_TRUE(event_sink_add_error(sink, "bad"));
  }
  EXPECT_EQ(wait_message(port), (Bytes{0, 1, 0, 0, 0}));
  EXPECT_EQ(wait_message(port), (Bytes{1, 3, 0, 0, 0, 'b', 'a', 'd'}));
  EXPECT_EQ(wait_message(port), Bytes{2});

  uint64_t id = new_counter();
  int64_t stream = post_recorder::new_port();
  Bytes args = encode(id, std::to_string(stream));
  counters().retain(id);
  EXPECT_EQ(wait_message(call(9, args)), Bytes{0});
  EXPECT_EQ(wait_message(stream), (Bytes{0, 5, 0, 0, 0}));
  EXPECT_EQ(wait_message(stream), Bytes{2});
  args.push_back(0);  // the end check fails after the sink was made
  counters().retain(id);
  int64_t call_port = call(9, args);
  EXPECT_EQ(wait_message(stream), Bytes{2});
  EXPECT_EQ(wait_message(call_port)[0], 3);
  EXPECT_EQ(counters().ref_count(id), 1);
  EXPECT_TRUE(post_recorder::messages_on(stream).empty());
}

TEST(EventSink, ReportsAnItemThatCannotBePosted) {
  store_post_function(nullptr);
  EventSink sink = EventSink::on_port(post_recorder::new_port());
  EXPECT_FALSE(event_sink_add(sink, int32_t{1}));
  EXPECT_FALSE(event_sink_add_error(sink, "x"));
}

// Calls on shared objects from many threads while another thread retains and releases: nothing
// races, nothing deadlocks, and every object goes once its references are gone.
TEST(ObjectStress, ConcurrentCallsRetainsAndReleases) {
  open_gate(true);
  int before = Counter::alive;
  constexpr int kObjects = 4, kCallsPerObject = 200;
  std::vector<uint64_t> ids;
  for (int i = 0; i < kObjects; ++i) ids.push_back(new_counter());
  std::vector<int64_t> ports;
  std::mutex ports_mutex;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerObject; ++i) {
        uint64_t id = ids[(t + i) % kObjects];
        counters().retain(id);
        int32_t fn = i % 3 == 0 ? 3 : (i % 3 == 1 ? 2 : 8);
        int64_t port = fn == 3 ? call(fn, encode(id)) : call(fn, encode(id, int32_t{1}));
        std::lock_guard lock(ports_mutex);
        ports.push_back(port);
      }
    });
  }
  std::thread churn([&] {
    for (int i = 0; i < 1000; ++i) {
      uint64_t id = ids[i % kObjects];
      counters().retain(id);
      counters().release(id);
    }
  });
  for (auto& t : callers) t.join();
  churn.join();
  for (int64_t port : ports) {
    Bytes m = wait_message(port);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0], 0) << text_of(m);
  }
  int32_t total = 0;
  for (uint64_t id : ids) total += opaque_lookup<Counter>(id).value().value;
  int32_t adds = 0;  // each call of 2 and 8 adds one
  for (int i = 0; i < kCallsPerObject; ++i) adds += i % 3 != 0;
  EXPECT_EQ(total, 4 * adds);
  EXPECT_EQ(Counter::alive, before);
}

}  // namespace
}  // namespace skyloom::bridge
