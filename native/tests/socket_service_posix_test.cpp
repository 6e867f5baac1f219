// The socket service from inside: its log lines, the write deadline, and the loop's answers to
// failing accepts (through a fake listener installed as the facility's default).

#include "api/services/socket_service.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "bridge/post.hpp"
#include "bridge/runtime.hpp"
#include "companion_peer.hpp"
#include "logging/capture.hpp"
#include "platform/local_socket.hpp"

namespace skyloom::api {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Never destroyed: the runtime's threads may post until the process ends.
std::mutex& g_mutex = *new std::mutex;
// Posted items by port, in the order of posting. Runtime threads append while the test thread
// reads, so access goes through g_mutex.
std::map<int64_t, std::vector<Bytes>>& g_posted = *new std::map<int64_t, std::vector<Bytes>>;

// Installed in place of the Dart VM's post function: it files a copy of the bytes under the port
// and reports success.
bool record_post(Dart_Port port, Dart_CObject* object) {
  auto& data = object->value.as_external_typed_data;
  Bytes bytes(data.data, data.data + data.length);
  // Tells the sender that its buffer may be freed, as the VM would; the bytes must be copied
  // before this.
  data.callback(nullptr, data.peer);
  std::lock_guard lock(g_mutex);
  g_posted[port].push_back(std::move(bytes));
  return true;
}

// The texts of the ResultError items posted to the port so far.
std::vector<std::string> error_items(int64_t port) {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> out;
  // An error item starts with byte 1 and its text begins at offset 5; other items are passed over.
  for (const Bytes& b : g_posted[port])
    if (b.at(0) == 1) out.emplace_back(b.begin() + 5, b.end());
  return out;
}

// Asks done on the calling thread about every 5 ms, and at least once whatever the timeout. A
// timeout is returned, not reported, so the caller must check the result.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SocketServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-svc-XXXXXX";
    dir_ = ::mkdtemp(name);
    ::setenv("SKYLOOM_SOCKET_DIR", dir_.c_str(), 1);
    bridge::store_post_function(&record_post);
    logging::set_logger(&logger_);
  }
  void TearDown() override {
    // Let the loop and the readers finish before the process exits under them.
    service_.stop_server();
    std::this_thread::sleep_for(100ms);
    // logger_ dies with the fixture, so it must be taken out before that.
    logging::set_logger(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // A service with a stream on port 7, started.
  void start() {
    // Connected before the server starts, so that items posted by the loop from its first moment
    // reach the port.
    service_.client_messages(bridge::EventSink::on_port(kPort));
    ASSERT_TRUE(service_.start_server());
  }
  tl::expected<void, platform::Error> send(ServerMessage message) {
    // On the service's worker, where the bridge runs its calls.
    auto runtime = bridge::bridge_runtime().bridge_async_runtime.executor_for(&service_);
    // Blocks the test thread until the coroutine has finished on the worker. Calling it on that
    // worker would wait for itself.
    return asio::co_spawn(runtime, service_.send_event(std::move(message)), asio::use_future).get();
  }
  std::unique_ptr<peers::CompanionPeer> join(std::optional<int> receive_buffer = std::nullopt) {
    // Counted before connecting; afterwards the Connected item might already be in and the wait
    // would look for one more.
    size_t before = items();
    auto peer = peers::CompanionPeer::connect(dir_ + "/skyloom.sock", 10s, receive_buffer);
    EXPECT_TRUE(peer);
    // Returning after the Connected item means that the service has taken the client, so
    // successive joins settle the senders' places: first 0, second 1.
    EXPECT_TRUE(wait_for([&] { return items() > before; }));  // Connected
    return peer;
  }
  size_t items() {
    std::lock_guard lock(g_mutex);
    return g_posted[kPort].size();
  }
  bool logged(const std::string& line) {
    // Waits, because the service logs from other threads. The line has to match as a whole, level
    // included.
    return wait_for([&] {
      auto lines = logger_.lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  // Looks once and does not wait; to rely on a count, wait for it or for a later line first.
  size_t count_logged(const std::string& line) {
    auto lines = logger_.lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  static constexpr int64_t kPort = 7;
  std::string dir_;
  logging::CapturingLogger logger_;
  // Last member, so it is destroyed before the logger and the folder name.
  SocketService service_;
};

ServerMessage ping() { return ServerMessage{ServerMessage::Ping{}}; }

TEST_F(SocketServiceTest, LogsWhatHappensOnTheLink) {
  start();
  EXPECT_TRUE(send(ping()));
  EXPECT_TRUE(logged("INFO: Failed to send to client: No clients connected"));

  auto first = join();
  auto second = join();
  auto third = join();
  ASSERT_TRUE(second->write("\"ping\"\n"));
  EXPECT_TRUE(logged(
      "WARN: Invalid message from client: unknown variant `ping`, expected one of `Ping`, `Pong`, "
      "`Connected`, `Disconnected`, `AddDisplay`, `RemoveAllDisplays`, `RemoveDisplay`, "
      "`CopyDisplay`, `BringAppToCurrentDisplay`, `CalibrationStarted`, `CalibrationComplete`, "
      "`GlassesFusionEvent`, `GlassesSettingsChanged` at line 1 column 6"));

  // Two clients that take nothing more, but still talk: writes to them fail with a broken pipe,
  // and exactly they go, by their places in this pass.
  first->shutdown_read();
  third->shutdown_read();
  EXPECT_TRUE(send(ping()));
  EXPECT_EQ(second->read_line(), "\"Ping\"");
  EXPECT_TRUE(logged("INFO: Removing sender: 2"));
  auto lines = logger_.lines();
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"ERROR: Failed to send to client: Broken pipe (os error 32)",
                                      "ERROR: Failed to send to client: Broken pipe (os error 32)",
                                      "INFO: Removing sender: 0", "INFO: Removing sender: 2"}));
  EXPECT_TRUE(send(ping()));
  EXPECT_EQ(second->read_line(), "\"Ping\"");
  EXPECT_EQ(count_logged("INFO: Removing sender: 0"), 1u);  // the second stayed, alone

  size_t before = items();
  first->shutdown_write();
  EXPECT_TRUE(wait_for([&] { return count_logged("INFO: Client disconnected") == 1; }));
  EXPECT_EQ(count_logged("INFO: Connection closed by client."), 1u);
  // A client that goes with lines unread resets the connection: a close all the same.
  EXPECT_TRUE(send(ping()));
  std::this_thread::sleep_for(50ms);
  second->close();
  EXPECT_TRUE(wait_for([&] { return count_logged("INFO: Client disconnected") == 2; }));
  EXPECT_EQ(count_logged("INFO: Connection closed by client."), 2u);
  EXPECT_TRUE(wait_for([&] { return items() == before + 2; }));  // Disconnected, twice
  for (const std::string& line : logger_.lines())
    EXPECT_FALSE(line.starts_with("ERROR: Failed to read"));
  for (const auto& r : logger_.records())
    EXPECT_EQ(r.target, "skyloom_core::api::services::socket_service");
}

TEST_F(SocketServiceTest, ADroppedLineIsWarnedAboutOnce) {
  start();
  auto peer = join();
  const size_t before = items();
  // Garbage of 10 MiB, and a line past the cap, each read in thousands of reads.
  ASSERT_TRUE(peer->write(std::string(10 << 20, 'x') + "\n"));
  ASSERT_TRUE(peer->write("{\"ShowPopup\":\"" + std::string(3 << 20, 'y') + "\"}\n\"Ping\"\n"));
  ASSERT_TRUE(wait_for([&] { return items() == before + 1; }));  // Ping
  auto lines = logger_.lines();
  std::vector<std::string> warnings;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(warnings),
               [](const std::string& line) { return line.starts_with("WARN"); });
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "WARN: Invalid message from client: expected value at line 1 column 1",
                          "WARN: Invalid message from client: line longer than 1048576 bytes"}));
}

TEST_F(SocketServiceTest, AClientThatStopsReadingIsDroppedAfterTheDeadline) {
  // Applies to the process and not to this service alone, so the test sets 5 s again at its end.
  set_socket_write_deadline(300ms);
  start();
  // The small receive buffer fills soon and nobody reads from it. Joined first, so it is the
  // sender at place 0.
  auto stalled = join(4096);
  auto reading = join();
  std::atomic<bool> stop{false};
  // Keeps the second client drained, so that the deadline can hit just the stalled one. The 50 ms
  // read limit lets the thread notice stop.
  std::thread reader([&] {
    while (!stop) reading->read_line(50ms);
  });
  // Far more than the socket buffers hold; send_event must never hang for good.
  ServerMessage big{ServerMessage::ShowPopup{std::string(64 << 10, 'x')}};
  auto started = std::chrono::steady_clock::now();
  // 300 sends are more than the 257 a stuck loop can absorb, one in hand and 256 queued, so the
  // later ones get through only if the loop gives up on the stalled client.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(send(big));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(logged("ERROR: Failed to send to client: Connection timed out (os error 110)"));
  EXPECT_TRUE(logged("INFO: Removing sender: 0"));
  stop = true;
  reader.join();
  set_socket_write_deadline(5s);
}

// A listener whose accepts fail as scripted; after the script it waits until closed.
struct ScriptedListener : platform::LocalListener {
  explicit ScriptedListener(std::vector<platform::LocalSocketError> s) : script(std::move(s)) {}
  asio::awaitable<tl::expected<platform::LocalConnection, platform::LocalSocketError>> accept()
      override {
    ++accepts;
    if (next < script.size()) co_return tl::unexpected(script[next++]);
    // With the script used up, the accept stays pending for an hour, longer than the test lives,
    // as if nobody connected.
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(asio::use_awaitable);
    co_return tl::unexpected(platform::LocalSocketError{});
  }
  void close() override {}
  std::vector<platform::LocalSocketError> script;
  size_t next = 0;
  std::atomic<int> accepts{0};
};

// Each listener gets its own copy of the script and starts at its beginning; refuse makes listen
// itself fail.
struct ScriptedSockets : platform::LocalSocketFacility {
  tl::expected<std::unique_ptr<platform::LocalListener>, platform::LocalSocketError> listen(
      asio::any_io_executor, const std::string&, const platform::LocalListenerOptions&) override {
    if (refuse) return tl::unexpected(platform::LocalSocketError{{}, "no pipes (os error 231)"});
    return std::make_unique<ScriptedListener>(script);
  }
  std::vector<platform::LocalSocketError> script;
  bool refuse = false;
};

TEST_F(SocketServiceTest, AcceptFailuresBackOffAndABrokenPipeEndsTheLoop) {
  using Kind = platform::LocalSocketError::Kind;
  static auto* const fake = new ScriptedSockets;  // outlives the loop's last task
  auto& sockets = *fake;
  for (int i = 0; i < 5; ++i)
    sockets.script.push_back({Kind::Other, "Too many open files (os error 24)"});
  sockets.script.push_back({Kind::BrokenPipe, "Broken pipe (os error 32)"});
  platform::local_sockets().install(&sockets);
  auto started = std::chrono::steady_clock::now();
  start();
  const std::string last =
      "There was an error with an incoming connection: Broken pipe (os error 32)";
  ASSERT_TRUE(wait_for([&] {
    auto errors = error_items(kPort);
    return !errors.empty() && errors.back() == last;
  }));
  // Five failures, each followed by the back-off, before the sixth.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  auto errors = error_items(kPort);
  // Five survivable errors and the final one: each failure is reported as an item of its own.
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors[0],
            "There was an error with an incoming connection: Too many open files (os error 24)");
  EXPECT_TRUE(logged("ERROR: Fatal socket error. Shutting down server loop."));
  // The loop is gone; the service does not know.
  EXPECT_TRUE(wait_for([&] { return !send(ping()); }));
  EXPECT_EQ(send(ping()).error().message, "Error sending event");
  EXPECT_TRUE(service_.is_running());

  // Set while no loop runs, so the plain bool needs no guard. start_server returns true all the
  // same, because the listener's failure arrives later, as an item on the port.
  sockets.refuse = true;
  ASSERT_TRUE(service_.start_server());
  EXPECT_TRUE(wait_for([&] {
    return error_items(kPort).back() == "Failed to create listener: no pipes (os error 231)";
  }));
  platform::local_sockets().install(nullptr);
}

// A client that takes half a second per line and never says anything.
struct SlowWriter : platform::LocalWriteHalf {
  asio::awaitable<tl::expected<void, platform::LocalSocketError>> write_all(
      std::span<const uint8_t>, std::chrono::milliseconds) override {
    // Ignores the bytes and the deadline; the half second keeps the loop busy in a write.
    asio::steady_timer slow(co_await asio::this_coro::executor, 500ms);
    co_await slow.async_wait(asio::use_awaitable);
    co_return tl::expected<void, platform::LocalSocketError>{};
  }
};
struct SilentReader : platform::LocalReadHalf {
  asio::awaitable<tl::expected<size_t, platform::LocalSocketError>> read_some(
      std::span<uint8_t>) override {
    // The pending read keeps the client connected. Returning 0 at once would mean the end of the
    // stream.
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(asio::use_awaitable);
    co_return size_t{0};
  }
};

// Notes when listeners open and close; the first accept of each listener yields a slow client.
struct TimedSockets : platform::LocalSocketFacility {
  struct Listener : platform::LocalListener {
    explicit Listener(TimedSockets& s) : sockets(s) {}
    asio::awaitable<tl::expected<platform::LocalConnection, platform::LocalSocketError>> accept()
        override {
      // The flag belongs to the listener, so a restarted server gets a slow client of its own.
      if (!given) {
        given = true;
        co_return platform::LocalConnection{std::make_unique<SilentReader>(),
                                            std::make_unique<SlowWriter>()};
      }
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::use_awaitable);
      co_return tl::unexpected(platform::LocalSocketError{});
    }
    void close() override { sockets.note("close"); }
    TimedSockets& sockets;
    bool given = false;
  };
  tl::expected<std::unique_ptr<platform::LocalListener>, platform::LocalSocketError> listen(
      asio::any_io_executor, const std::string&, const platform::LocalListenerOptions&) override {
    note("listen");
    return std::make_unique<Listener>(*this);
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(what));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(SocketServiceTest, ARestartLetsTheOldLoopCloseItsListenerFirst) {
  static auto* const fake = new TimedSockets;  // outlives the loop's last task
  auto& sockets = *fake;
  platform::local_sockets().install(&sockets);
  start();
  ASSERT_TRUE(wait_for([&] { return items() == 1; }));  // Connected
  EXPECT_TRUE(send(ping()));  // the old loop is busy with it for half a second
  // send returns once the message is queued; the pause lets the loop take it and enter the 500 ms
  // write, so that the restart falls into it.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(service_.start_server());
  ASSERT_TRUE(wait_for([&] { return sockets.seen().size() == 3; }));
  // close stands between the two listens: the new loop opened its listener after the old one had
  // let go.
  EXPECT_EQ(sockets.seen(), (std::vector<std::string>{"listen", "close", "listen"}));
  service_.stop_server();
  ASSERT_TRUE(wait_for([&] { return sockets.seen().size() == 4; }));
  std::this_thread::sleep_for(100ms);
  platform::local_sockets().install(nullptr);
}

// A client that takes lines only while the gate is open, and keeps what it took.
struct GatedSockets : platform::LocalSocketFacility {
  struct Writer : platform::LocalWriteHalf {
    explicit Writer(GatedSockets& s) : sockets(s) {}
    asio::awaitable<tl::expected<void, platform::LocalSocketError>> write_all(
        std::span<const uint8_t> bytes, std::chrono::milliseconds) override {
      // Polls the gate with a timer, as a blocking wait would hold up the runtime's thread. The
      // deadline argument is ignored, so a shut gate does not get the client dropped.
      asio::steady_timer poll(co_await asio::this_coro::executor);
      while (!sockets.open.load()) {
        poll.expires_after(1ms);
        co_await poll.async_wait(asio::use_awaitable);
      }
      // Taken after the last suspension, so the mutex is not held across a co_await.
      std::lock_guard lock(sockets.mutex);
      sockets.lines.emplace_back(bytes.begin(), bytes.end());
      co_return tl::expected<void, platform::LocalSocketError>{};
    }
    GatedSockets& sockets;
  };
  struct Listener : platform::LocalListener {
    explicit Listener(GatedSockets& s) : sockets(s) {}
    asio::awaitable<tl::expected<platform::LocalConnection, platform::LocalSocketError>> accept()
        override {
      if (!given) {
        given = true;
        co_return platform::LocalConnection{std::make_unique<SilentReader>(),
                                            std::make_unique<Writer>(sockets)};
      }
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(asio::use_awaitable);
      co_return tl::unexpected(platform::LocalSocketError{});
    }
    void close() override {}
    GatedSockets& sockets;
    bool given = false;
  };
  tl::expected<std::unique_ptr<platform::LocalListener>, platform::LocalSocketError> listen(
      asio::any_io_executor, const std::string&, const platform::LocalListenerOptions&) override {
    return std::make_unique<Listener>(*this);
  }
  std::atomic<bool> open{false};
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(SocketServiceTest, SendWaitsForRoomInTheChannelAndKeepsTheOrder) {
  static auto* const fake = new GatedSockets;  // outlives the loop's last task
  auto& sockets = *fake;
  platform::local_sockets().install(&sockets);
  start();
  ASSERT_TRUE(wait_for([&] { return items() == 1; }));  // Connected
  // On the service's worker, where the bridge runs its calls.
  auto runtime = bridge::bridge_runtime().bridge_async_runtime.executor_for(&service_);
  auto popup = [](int i) { return ServerMessage{ServerMessage::ShowPopup{std::to_string(i)}}; };
  // One message in the loop's hands, 256 queued: all sent at once.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(send(popup(i))) << i;
  // The next two wait for room, in their order.
  auto waiting = asio::co_spawn(runtime, service_.send_event(popup(257)), asio::use_future);
  // Lets the first waiter get in line before the second is started; otherwise their order would be
  // open.
  std::this_thread::sleep_for(20ms);
  auto last = asio::co_spawn(runtime, service_.send_event(popup(258)), asio::use_future);
  // Still pending after 200 ms: the channel has no room while the gate is shut.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  sockets.open = true;
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  ASSERT_EQ(last.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(last.get());
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(sockets.mutex);
    return sockets.lines.size() == 259;
  }));
  // The 259 lines, 257 sent at once plus the two that waited, are in and nothing else is being
  // sent, so they are read without the mutex.
  for (int i = 0; i < 259; ++i)
    EXPECT_EQ(sockets.lines[i], "{\"ShowPopup\":\"" + std::to_string(i) + "\"}\n") << i;
  // Stopping refuses a sender that waits for room.
  sockets.open = false;
  // The channel was drained above, so 257 fit again and the next send has to wait.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(send(popup(i)));
  auto refused = asio::co_spawn(runtime, service_.send_event(popup(0)), asio::use_future);
  EXPECT_EQ(refused.wait_for(100ms), std::future_status::timeout);
  service_.stop_server();
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(refused.get().error().message, "Error sending event");
  // The writer is still polling the shut gate; opening it lets the old loop finish before the fake
  // is taken out.
  sockets.open = true;
  std::this_thread::sleep_for(100ms);
  platform::local_sockets().install(nullptr);
}

TEST_F(SocketServiceTest, SetupFailuresEndTheLoopWithTheirText) {
  // A folder where the socket file should be: the stale-socket removal fails.
  std::filesystem::create_directories(dir_ + "/skyloom.sock");
  start();
  // start succeeded although the setup fails; the failure shows up as an item on the stream.
  EXPECT_TRUE(wait_for([&] { return !error_items(kPort).empty(); }));
  EXPECT_EQ(error_items(kPort)[0], "Failed to reset socket: Is a directory (os error 21)");
  std::filesystem::remove(dir_ + "/skyloom.sock");
  // The socket folder is a file: no name.
  ::setenv("SKYLOOM_SOCKET_DIR", (dir_ + "/file").c_str(), 1);
  std::filesystem::create_directories(dir_);
  {
    // Creates an empty file at the path that the variable names as the socket folder.
    FILE* f = std::fopen((dir_ + "/file").c_str(), "w");
    std::fclose(f);
  }
  ASSERT_TRUE(service_.start_server());
  // The first loop has ended by itself already: no "Server shutdown" from it.
  EXPECT_TRUE(wait_for([&] { return error_items(kPort).size() == 2; }));
  auto errors = error_items(kPort);
  EXPECT_EQ(errors[1], "Failed to get socket name: " + dir_ + "/file is not a folder");
}

TEST_F(SocketServiceTest, TheFolderIsCheckedBeforeTheStaleSocketGoes) {
  // Another user's link in place of the socket folder, to a folder with a file of ours.
  std::string target = dir_ + "/elsewhere";
  std::filesystem::create_directories(target);
  std::filesystem::permissions(target, std::filesystem::perms::owner_all);
  {
    FILE* f = std::fopen((target + "/skyloom.sock").c_str(), "w");
    std::fclose(f);
  }
  std::string link = dir_ + "/link";
  std::filesystem::create_directory_symlink(target, link);
  ::setenv("SKYLOOM_SOCKET_DIR", link.c_str(), 1);
  start();
  EXPECT_TRUE(wait_for([&] { return !error_items(kPort).empty(); }));
  EXPECT_EQ(error_items(kPort),
            std::vector<std::string>{"Failed to get socket name: " + link + " is not a folder"});
  EXPECT_TRUE(std::filesystem::exists(target + "/skyloom.sock"));
}

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST_F(SocketServiceTest, ClientsThatComeAndGoLeaveNoDescriptorBehind) {
  start();
  join()->close();
  ASSERT_TRUE(wait_for([&] { return count_logged("INFO: Client disconnected") == 1; }));
  std::this_thread::sleep_for(100ms);
  const size_t baseline = open_descriptors();
  // Once its reader has ended, a client's write half leaves the list; no message is needed.
  for (int i = 0; i < 200; ++i) join()->close();
  ASSERT_TRUE(wait_for([&] { return count_logged("INFO: Client disconnected") == 201; }));
  EXPECT_TRUE(wait_for([&] { return open_descriptors() <= baseline; }, 5s))
      << open_descriptors() << " descriptors, " << baseline << " before";
}

TEST_F(SocketServiceTest, AtMost64ClientsAtATime) {
  start();
  std::vector<std::unique_ptr<peers::CompanionPeer>> clients;
  for (size_t i = 0; i < kMaxClients; ++i) clients.push_back(join());
  const size_t connected = items();
  // One past the limit is closed at once, and said once while the list stays full.
  for (int i = 0; i < 2; ++i) {
    auto refused = peers::CompanionPeer::connect(dir_ + "/skyloom.sock");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->sees_end());
  }
  EXPECT_EQ(count_logged("WARN: Refused a client: 64 clients are connected"), 1u);
  EXPECT_EQ(items(), connected);
  // Room again once one has gone.
  clients.front()->close();
  ASSERT_TRUE(wait_for([&] { return items() == connected + 1; }));  // Disconnected
  std::unique_ptr<peers::CompanionPeer> next;
  ASSERT_TRUE(wait_for([&] {
    next = peers::CompanionPeer::connect(dir_ + "/skyloom.sock");
    return next && !next->sees_end(100ms);
  }));
  EXPECT_TRUE(send(ping()));
  EXPECT_EQ(next->read_line(), "\"Ping\"");
}

}  // namespace
}  // namespace skyloom::api
