#include "virtual_display/driver_client.hpp"

#include <array>
#include <deque>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "logging/log.hpp"
#include "platform/error.hpp"
#include "platform/local_stream.hpp"

namespace vdisplay {

namespace {
// Operations awaited with this token return their error code in a tuple instead of throwing it.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kLogTarget = "virtual_display::driver";
// Unread messages kept for the client's own subscription; older ones are lost.
constexpr size_t kInboxCapacity = 10;
}  // namespace

// The state a connection shares between the client and its reader task.
struct DriverConnection {
  DriverConnection(platform::LocalStream s, std::chrono::milliseconds limit)
      : stream(std::move(s)),
        wake(stream.get_executor()),
        write_timer(stream.get_executor()),
        limit(limit) {}

  // Hands a parsed message to the client's subscription and, for Changed, to the changed cell.
  void deliver(DriverMessage message) {
    // The list is copied before the message is moved into the inbox below.
    if (const auto* event = std::get_if<ChangedEvent>(&message)) changed = event->monitors;
    // Only the wait for the State answer takes messages out, so this bound keeps the inbox from
    // growing for the rest of the connection: the eleventh message pushes out the first.
    if (inbox.size() == kInboxCapacity) inbox.pop_front();
    inbox.push_back(std::move(message));
    wake.cancel();
  }

  platform::LocalStream stream;
  asio::steady_timer wake;                // the state wait sleeps on it; the reader cancels it
  asio::steady_timer write_timer;         // the deadline of the write under way
  const std::chrono::milliseconds limit;  // how long a write or the answer to State may take
  std::deque<DriverMessage> inbox;
  std::vector<DriverMonitor> changed;
  bool reader_ended = false;
};

namespace {

// The only reader of a connection. It ends at the end of the pipe, on a failed read, or when the
// client closes the pipe, and reports nothing.
asio::awaitable<void> read_loop(std::shared_ptr<DriverConnection> c) {
  // A message may span several reads; the splitter holds its beginning until the end byte arrives.
  std::array<char, 4096> chunk;
  MessageSplitter splitter;
  for (;;) {
    auto [error, n] = co_await c->stream.async_read_some(asio::buffer(chunk), kAsTuple);
    if (error || n == 0) break;
    // Comparing the count before and after the chunk gives one warning per chunk, even when
    // several messages were dropped in it.
    size_t dropped = splitter.dropped();
    splitter.feed(std::string_view(chunk.data(), n), [&](std::string_view text) {
      // Anything but a state answer or a change announcement is passed over without a trace.
      if (auto message = parse_driver_message(text)) c->deliver(std::move(*message));
    });
    if (splitter.dropped() != dropped)
      logging::warn(kLogTarget, "driver message longer than {} bytes dropped", kMaxMessageBytes);
  }
  // The cancel wakes a state wait that would otherwise sleep until its deadline; it then finds the
  // flag set and fails at once.
  c->reader_ended = true;
  c->wake.cancel();
}

// Writes the whole message within the connection's limit. A driver that stops reading would
// otherwise hold the worker and every command behind it for good; past the limit part of the
// message may be out, so the pipe is closed and the next command connects again.
// Arguments of coroutines that are awaited at once are named values passed by reference:
// g++ 12 destroys temporaries of a co_await expression twice.
asio::awaitable<tl::expected<void, std::string>> write_all(DriverConnection& c,
                                                           const std::string& bytes) {
  using namespace asio::experimental::awaitable_operators;
  c.write_timer.expires_after(c.limit);
  auto done = co_await (asio::async_write(c.stream, asio::buffer(bytes), kAsTuple) ||
                        c.write_timer.async_wait(kAsTuple));
  if (done.index() == 1) {
    asio::error_code ignored;
    c.stream.close(ignored);
    co_return tl::unexpected(
        fmt::format("Did not finish writing in time ({})", duration_text(c.limit)));
  }
  auto [error, n] = std::get<0>(done);
  (void)n;
  if (error) co_return tl::unexpected(platform::io_error_text(error));
  co_return tl::expected<void, std::string>{};
}

// The first State answer, skipping everything else, until the deadline.
asio::awaitable<tl::expected<std::vector<DriverMonitor>, std::string>> wait_for_state(
    DriverConnection& c, std::chrono::steady_clock::time_point deadline,
    std::chrono::milliseconds limit) {
  // The order of the checks matters: queued messages come first, so an answer that arrived just
  // before the pipe closed or the deadline passed still counts.
  for (;;) {
    while (!c.inbox.empty()) {
      DriverMessage message = std::move(c.inbox.front());
      c.inbox.pop_front();
      if (auto* reply = std::get_if<StateReply>(&message)) co_return std::move(reply->monitors);
    }
    if (c.reader_ended)
      co_return tl::unexpected(std::string("Failed to receive message (pipe broken): Pipe closed"));
    if (std::chrono::steady_clock::now() >= deadline)
      co_return tl::unexpected(
          fmt::format("Did not get a response in time ({})", duration_text(limit)));
    c.wake.expires_at(deadline);
    // The wait's result is ignored, since expiry and cancellation both lead back to the checks. A
    // wake-up may also come from a Changed event, which is skipped before sleeping again until the
    // same deadline.
    co_await c.wake.async_wait(kAsTuple);
  }
}

}  // namespace

asio::awaitable<tl::expected<DriverClient, std::string>> DriverClient::connect(
    const asio::any_io_executor& executor, const std::string& pipe_name,
    std::chrono::milliseconds reply_limit) {
  // A driver whose pipe instances are all taken is waited for, within the same limit.
  auto stream = platform::connect_local_stream(executor, pipe_name, reply_limit);
  if (!stream)
    co_return tl::unexpected(
        fmt::format("Failed to connect to driver: Failed to open pipe: {}", stream.error().text()));
  auto connection = std::make_shared<DriverConnection>(std::move(*stream), reply_limit);
  asio::co_spawn(executor, read_loop(connection), [connection](std::exception_ptr failure) {
    if (!failure) return;
    logging::error(kLogTarget, "{}", platform::failure_line("driver reader", failure));
    // A reader that failed reads no more: the worker must see the connection as gone and connect
    // again, and a command waiting for a reply must stop waiting.
    connection->reader_ended = true;
    connection->wake.cancel();
  });
  DriverClient client(connection);
  const std::string state_request = request_bytes(StateRequest{});
  auto sent = co_await write_all(*connection, state_request);
  if (!sent) {
    client.close();
    co_return tl::unexpected(fmt::format(
        "Failed to request state: Failed to send message (pipe broken): {}", sent.error()));
  }
  auto deadline = std::chrono::steady_clock::now() + reply_limit;
  auto state = co_await wait_for_state(*connection, deadline, reply_limit);
  if (!state) {
    client.close();
    co_return tl::unexpected(fmt::format("Failed to request state: {}", state.error()));
  }
  connection->changed = *state;
  client.monitors_ = std::move(*state);
  co_return client;
}

DriverClient& DriverClient::operator=(DriverClient&& o) noexcept {
  if (this != &o) {
    // Replacing the pointer alone would not end the old reader, which holds its own reference;
    // closing the stream does.
    close();
    connection_ = std::move(o.connection_);
    monitors_ = std::move(o.monitors_);
  }
  return *this;
}

DriverClient::~DriverClient() { close(); }

// The reader may replace this list whenever the caller is suspended, so copy it if it must stay
// the same across a co_await.
const std::vector<DriverMonitor>& DriverClient::changed() const { return connection_->changed; }

asio::awaitable<tl::expected<void, std::string>> DriverClient::notify() {
  // The text is complete before the first suspension, so edits to monitors_ during the write do
  // not reach this message.
  const std::string bytes = request_bytes(NotifyRequest{monitors_});
  auto sent = co_await write_all(*connection_, bytes);
  if (!sent) co_return tl::unexpected(fmt::format("Failed to send message: {}", sent.error()));
  co_return tl::expected<void, std::string>{};
}

asio::awaitable<tl::expected<void, std::string>> DriverClient::notify_added(uint32_t monitor_id) {
  auto sent = co_await notify();
  // Removal goes by id, not by position, because the list may have changed while the write was
  // suspended.
  if (!sent) std::erase_if(monitors_, [&](const DriverMonitor& m) { return m.id == monitor_id; });
  co_return sent;
}

bool DriverClient::reader_ended() const { return connection_->reader_ended; }

bool DriverClient::connected() const {
  return !connection_->reader_ended && connection_->stream.is_open();
}

void DriverClient::close() {
  // A moved-from client has no connection. Closing twice is expected too: a failed connect closes,
  // then the destructor does so again, and the error is ignored.
  if (!connection_) return;
  asio::error_code ignored;
  connection_->stream.close(ignored);
}

std::string duration_text(std::chrono::milliseconds duration) {
  auto ms = duration.count();
  // Whole seconds are tested first, so 0 gives "0s" and 5000 gives "5s".
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Padding to three digits keeps the place value: 1050 gives "050", trimmed to "05", hence
  // "1.05s". The remainder is not zero here, so the trimming stops at a digit.
  std::string frac = fmt::format("{:03}", ms % 1000);
  while (frac.back() == '0') frac.pop_back();
  return fmt::format("{}.{}s", ms / 1000, frac);
}

}  // namespace vdisplay
