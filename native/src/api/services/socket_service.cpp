#include "api/services/socket_service.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "api/service_sinks.hpp"
#include "api/services/client_line_reader.hpp"
#include "bridge/runtime.hpp"
#include "common_tova/storage_manager.hpp"
#include "logging/log.hpp"
#include "platform/error.hpp"
#include "platform/local_socket.hpp"
#include "platform/socket_folder.hpp"

namespace skyloom::api {
namespace {

constexpr std::string_view kTarget = "skyloom_core::api::services::socket_service";
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr auto kPreviousLoopWait = std::chrono::seconds(2);

std::atomic<int64_t> write_deadline_ms{5000};

// Logs what escaped a task; a task's failure must not reach the runtime's threads.
void log_task_failure(std::string_view task, std::exception_ptr failure) noexcept {
  if (failure) logging::error(kTarget, "{}", platform::failure_line(task, failure));
}

}  // namespace

void set_socket_write_deadline(std::chrono::milliseconds deadline) {
  write_deadline_ms.store(deadline.count());
}
std::chrono::milliseconds socket_write_deadline() {
  return std::chrono::milliseconds(write_deadline_ms.load());
}

namespace socket_detail {

// Calls the loop's wake-up from any thread. The function is set once the loop runs.
class Waker {
 public:
  void set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }
  void operator()() const {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      wake = wake_;
    }
    if (wake) wake();
  }

 private:
  mutable std::mutex mutex_;  // guards wake_
  std::function<void()> wake_;
};

// The bounded channel from send_event to the loop. Senders await room; the loop takes messages
// when it is ready for them, so a message is never taken and then lost. Closing fails the
// waiting senders; messages already queued can still be taken.
class MessageChannel {
 public:
  explicit MessageChannel(size_t capacity) : capacity_(capacity) {}

  template <class Token>
  auto async_send(ServerMessage message, Token&& token) {
    return asio::async_initiate<Token, void(bool)>(
        [this](auto handler, ServerMessage message) {
          using Handler = decltype(handler);
          std::unique_lock lock(mutex_);
          if (closed_) {
            lock.unlock();
            complete(std::move(handler), false);
            return;
          }
          if (queue_.size() < capacity_) {
            queue_.push_back(std::move(message));
            lock.unlock();
            waker_();
            complete(std::move(handler), true);
            return;
          }
          waiting_.push_back(
              {std::move(message), std::make_unique<Completion<Handler>>(std::move(handler))});
        },
        token, std::move(message));
  }

  std::optional<ServerMessage> try_receive() {
    std::unique_ptr<CompletionBase> admitted;
    std::optional<ServerMessage> out;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return std::nullopt;
      out = std::move(queue_.front());
      queue_.pop_front();
      if (!waiting_.empty()) {
        queue_.push_back(std::move(waiting_.front().message));
        admitted = std::move(waiting_.front().completion);
        waiting_.pop_front();
      }
    }
    if (admitted) admitted->complete(true);
    return out;
  }

  void close() {
    std::deque<Waiting> refused;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      refused.swap(waiting_);
    }
    for (auto& w : refused) w.completion->complete(false);
    waker_();
  }

  Waker& waker() { return waker_; }

 private:
  struct CompletionBase {
    virtual ~CompletionBase() = default;
    virtual void complete(bool sent) = 0;
  };
  template <class Handler>
  struct Completion final : CompletionBase {
    explicit Completion(Handler&& h) : handler(std::move(h)) {}
    void complete(bool sent) override { MessageChannel::complete(std::move(handler), sent); }
    Handler handler;
  };
  struct Waiting {
    ServerMessage message;
    std::unique_ptr<CompletionBase> completion;
  };

  // On the handler's executor, never inside the caller's frame.
  template <class Handler>
  static void complete(Handler&& handler, bool sent) {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [h = std::move(handler), sent]() mutable { std::move(h)(sent); });
  }

  const size_t capacity_;
  std::mutex mutex_;  // guards queue_, waiting_, closed_
  std::deque<ServerMessage> queue_;
  std::deque<Waiting> waiting_;
  bool closed_ = false;
  Waker waker_;
};

// The shutdown watch: fired when the service signals it or drops its sender.
class ShutdownSignal {
 public:
  void fire() {
    fired_.store(true);
    waker_();
  }
  bool fired() const { return fired_.load(); }
  Waker& waker() { return waker_; }

 private:
  std::atomic<bool> fired_{false};
  Waker waker_;
};

// Set when a loop has closed its listener and dropped its clients.
struct LoopEnded {
  std::atomic<bool> ended{false};
};

// Reads each piece of a client's lines as a message for the UI stream.
class ClientPieces {
 public:
  explicit ClientPieces(bridge::EventSink& sink) : sink_(sink) {}

  bool piece(std::string_view text, bool quiet) {
    auto read = client_message_read_json(text, message_);
    if (!read) {
      if (!quiet) logging::warn(kTarget, "Invalid message from client: {}", read.error().text());
      return false;
    }
    client_message_sink_add(sink_, message_);
    return true;
  }
  void overlong() {
    logging::warn(kTarget, "Invalid message from client: line longer than {} bytes",
                  kMaxClientLineBytes);
  }

 private:
  bridge::EventSink& sink_;
  ClientMessage message_;  // the latest piece's, read in place
};

// `ended` tells the loop, once the reader has released its half.
asio::awaitable<void> serve_socket_client(std::unique_ptr<platform::LocalReadHalf> reader,
                                          bridge::EventSink sink, std::function<void()> ended) {
  std::vector<uint8_t> buffer(kClientReadBytes);
  ClientLineReader lines(kMaxClientLineBytes);
  ClientPieces pieces(sink);
  for (;;) {
    auto n = co_await reader->read_some(buffer);
    if (!n) {
      logging::error(kTarget, "Failed to read from client: {}", n.error().text);
      break;
    }
    if (*n == 0) {
      client_message_sink_add(sink, ClientMessage{ClientMessage::Disconnected{}});
      logging::info(kTarget, "Connection closed by client.");
      break;
    }
    lines.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n), pieces);
  }
  logging::info(kTarget, "Client disconnected");
  reader.reset();
  ended();
}

// The server loop. Runs on its own strand; waits for the first of shutdown, message and
// accepted connection, each wait starting at a random one of the three. A finished accept
// waits in its slot and a message stays in the channel until the loop takes it, so choosing
// one never loses another.
class ServerLoop : public std::enable_shared_from_this<ServerLoop> {
 public:
  // Runs on the worker of `service`, where its send_event calls run: a message goes out without
  // a hand-off to another thread.
  ServerLoop(const SocketService* service, bridge::EventSink sink,
             std::shared_ptr<MessageChannel> channel, std::shared_ptr<ShutdownSignal> shutdown,
             std::shared_ptr<LoopEnded> previous, std::shared_ptr<LoopEnded> ended)
      : worker_(bridge::bridge_runtime().bridge_async_runtime.executor_for(service)),
        strand_(asio::make_strand(worker_)),
        back_off_(strand_),
        sink_(std::move(sink)),
        channel_(std::move(channel)),
        shutdown_(std::move(shutdown)),
        previous_(std::move(previous)),
        ended_(std::move(ended)),
        random_(std::random_device{}()) {}

  static void spawn(std::shared_ptr<ServerLoop> loop) {
    auto strand = loop->strand_;
    asio::co_spawn(strand, run(std::move(loop)), [](std::exception_ptr failure) {
      log_task_failure("The socket server loop", failure);
    });
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<ServerLoop> self) {
    co_await self->serve();
    self->finish();
  }

  asio::awaitable<void> serve() {
    std::weak_ptr<ServerLoop> weak = weak_from_this();
    auto wake = [weak] {
      if (auto self = weak.lock()) self->wake();
    };
    channel_->waker().set(wake);
    shutdown_->waker().set(wake);

    co_await wait_for_previous_loop();
    // The folder first: the reset removes a file there.
    if (auto folder = platform::prepare_socket_folder(); !folder) {
      add_error("Failed to get socket name: " + folder.error().text());
      co_return;
    }
    if (auto reset = tova::reset_socket(); !reset) {
      add_error("Failed to reset socket: " + reset.error().text());
      co_return;
    }
    std::string name = tova::socket_name();
    auto listener = platform::local_sockets().get().listen(worker_, name, {});
    if (!listener) {
      add_error("Failed to create listener: " + listener.error().text);
      co_return;
    }
    listener_ = std::move(*listener);

    for (;;) {
      drop_ended_clients();
      if (!accepting_ && !accepted_ && !backing_off_) start_accept();
      wake_pending_ = false;
      const int start = static_cast<int>(random_() % 3);
      bool handled = false;
      for (int k = 0; k < 3 && !handled; ++k) {
        switch ((start + k) % 3) {
          case 0:
            if (shutdown_->fired()) {
              add_error("Server shutdown");
              co_return;
            }
            break;
          case 1:
            if (auto message = channel_->try_receive()) {
              co_await broadcast(*message);
              handled = true;
            }
            break;
          default:
            if (accepted_) {
              auto outcome = std::move(*accepted_);
              accepted_.reset();
              if (!on_accepted(std::move(outcome))) co_return;
              handled = true;
            }
            break;
        }
      }
      if (handled || wake_pending_) continue;
      co_await park();
    }
  }

  // Waits for the next wake-up, which resumes the loop on the waker's thread when that can
  // hold the strand at once: a message from send_event is written without a thread switch.
  asio::awaitable<void> park() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          parked_ = std::make_unique<Parked<decltype(handler)>>(std::move(handler));
        },
        asio::use_awaitable);
  }
  void resume_parked() {
    if (auto parked = std::move(parked_)) parked->resume();
  }

  // The new loop of a restart lets the old one close its listener first, for a while.
  asio::awaitable<void> wait_for_previous_loop() {
    if (!previous_) co_return;
    auto until = std::chrono::steady_clock::now() + kPreviousLoopWait;
    asio::steady_timer timer(strand_);
    while (!previous_->ended.load() && std::chrono::steady_clock::now() < until) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(kAsTuple);
    }
    previous_.reset();
  }

  // Any thread: a client's reader has ended; its write half goes at the loop's next turn (not
  // within a broadcast, which goes through the list by position).
  void reader_ended(uint64_t id) {
    asio::dispatch(strand_, [self = shared_from_this(), id] {
      if (self->finished_) return;
      self->ended_readers_.push_back(id);
      self->wake_pending_ = true;
      self->resume_parked();
    });
  }
  // On the strand, between events.
  void drop_ended_clients() {
    if (ended_readers_.empty()) return;
    std::erase_if(clients_, [&](const Client& c) {
      return std::find(ended_readers_.begin(), ended_readers_.end(), c.id) != ended_readers_.end();
    });
    ended_readers_.clear();
  }

  // Any thread.
  void wake() {
    asio::dispatch(strand_, [self = shared_from_this()] {
      self->wake_pending_ = true;
      self->resume_parked();
    });
  }
  // On the strand, from another of the loop's own tasks.
  void wake_later() {
    wake_pending_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->resume_parked(); });
  }

  void start_accept() {
    accepting_ = true;
    asio::co_spawn(
        strand_,
        [](std::shared_ptr<ServerLoop> self,
           std::shared_ptr<platform::LocalListener> listener) -> asio::awaitable<void> {
          auto outcome = co_await listener->accept();
          self->accepting_ = false;
          if (self->finished_) co_return;  // the connection goes with the outcome
          self->accepted_ = std::move(outcome);
          self->wake_later();
        }(shared_from_this(), listener_),
        [](std::exception_ptr failure) { log_task_failure("Accepting a client", failure); });
  }

  // False when the loop must end.
  bool on_accepted(tl::expected<platform::LocalConnection, platform::LocalSocketError> outcome) {
    if (outcome) {
      if (clients_.size() >= kMaxClients) {
        // Closed at once; said once while the list stays full.
        if (!refusing_)
          logging::warn(kTarget, "Refused a client: {} clients are connected", kMaxClients);
        refusing_ = true;
        return true;
      }
      refusing_ = false;
      client_message_sink_add(sink_, ClientMessage{ClientMessage::Connected{}});
      const uint64_t id = next_client_id_++;
      clients_.push_back({id, std::move(outcome->writer)});
      std::weak_ptr<ServerLoop> weak = weak_from_this();
      auto ended = [weak, id] {
        if (auto self = weak.lock()) self->reader_ended(id);
      };
      asio::co_spawn(
          worker_, serve_socket_client(std::move(outcome->reader), sink_, std::move(ended)),
          [](std::exception_ptr failure) { log_task_failure("A client reader", failure); });
      return true;
    }
    const platform::LocalSocketError& error = outcome.error();
    if (error.kind == platform::LocalSocketError::Kind::PeerRefused) {
      logging::warn(kTarget, "Refused a client: {}", error.text);
      return true;
    }
    add_error("There was an error with an incoming connection: " + error.text);
    if (error.is_broken_pipe()) {
      logging::error(kTarget, "Fatal socket error. Shutting down server loop.");
      return false;
    }
    // A lasting failure (no descriptors left) must not spin: the next accept waits a little.
    backing_off_ = true;
    back_off_.expires_after(kAcceptBackOff);
    back_off_.async_wait([self = shared_from_this()](std::error_code) {
      self->backing_off_ = false;
      self->wake_later();
    });
    return true;
  }

  asio::awaitable<void> broadcast(const ServerMessage& message) {
    std::string line;
    line.reserve(128);
    try {
      append_server_message_json(line, message);
    } catch (const std::exception& e) {
      logging::error(kTarget, "Failed to serialize server message: {}", e.what());
      co_return;
    }
    line.push_back('\n');
    if (clients_.empty()) {
      logging::info(kTarget, "Failed to send to client: No clients connected");
      co_return;
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(line.data()),
                                         line.size());
    const auto deadline = socket_write_deadline();
    std::vector<size_t> gone;
    for (size_t i = 0; i < clients_.size(); ++i) {
      auto written = co_await clients_[i].writer->write_all(bytes, deadline);
      if (written) continue;
      logging::error(kTarget, "Failed to send to client: {}", written.error().text);
      using Kind = platform::LocalSocketError::Kind;
      if (written.error().kind == Kind::BrokenPipe || written.error().kind == Kind::TimedOut)
        gone.push_back(i);
    }
    if (gone.empty()) co_return;
    for (size_t i : gone) logging::info(kTarget, "Removing sender: {}", i);
    std::vector<Client> kept;
    kept.reserve(clients_.size() - gone.size());
    for (size_t i = 0, g = 0; i < clients_.size(); ++i) {
      if (g < gone.size() && gone[g] == i) {
        ++g;
        continue;
      }
      kept.push_back(std::move(clients_[i]));
    }
    clients_ = std::move(kept);
  }

  void add_error(const std::string& text) { bridge::event_sink_add_error(sink_, text); }

  // On the strand, after serve() has returned for whatever reason.
  void finish() {
    finished_ = true;
    clients_.clear();
    ended_readers_.clear();
    if (listener_) listener_->close();
    listener_.reset();
    accepted_.reset();
    back_off_.cancel();
    channel_->close();  // senders learn that this loop is gone
    channel_->waker().set(nullptr);
    shutdown_->waker().set(nullptr);
    channel_.reset();
    shutdown_.reset();
    sink_ = bridge::EventSink{};  // the loop's copy of the stream
    ended_->ended.store(true);
  }

  struct Client {
    uint64_t id;
    std::unique_ptr<platform::LocalWriteHalf> writer;
  };

  struct ParkedBase {
    virtual ~ParkedBase() = default;
    virtual void resume() = 0;
  };
  template <class Handler>
  struct Parked final : ParkedBase {
    explicit Parked(Handler&& h) : handler(std::move(h)) {}
    void resume() override { std::move(handler)(); }
    Handler handler;
  };

  asio::any_io_executor worker_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer back_off_;
  bridge::EventSink sink_;
  std::shared_ptr<MessageChannel> channel_;
  std::shared_ptr<ShutdownSignal> shutdown_;
  std::shared_ptr<LoopEnded> previous_;
  std::shared_ptr<LoopEnded> ended_;
  std::minstd_rand random_;

  // On the strand:
  std::shared_ptr<platform::LocalListener> listener_;
  std::optional<tl::expected<platform::LocalConnection, platform::LocalSocketError>> accepted_;
  std::vector<Client> clients_;
  std::vector<uint64_t> ended_readers_;  // whose clients leave the list at the next turn
  uint64_t next_client_id_ = 0;
  bool refusing_ = false;  // the list was full at the last accept
  bool accepting_ = false;
  bool backing_off_ = false;
  bool wake_pending_ = false;
  bool finished_ = false;
  std::unique_ptr<ParkedBase> parked_;  // the loop while it waits
};

// The service's ends of a loop's links; dropping one is what the loop sees.
struct ServerSender {
  explicit ServerSender(std::shared_ptr<MessageChannel> c) : channel(std::move(c)) {}
  ServerSender(const ServerSender&) = delete;
  ServerSender& operator=(const ServerSender&) = delete;
  ~ServerSender() {
    if (channel) channel->close();
  }
  std::shared_ptr<MessageChannel> channel;
};
struct ShutdownSender {
  explicit ShutdownSender(std::shared_ptr<ShutdownSignal> s) : signal(std::move(s)) {}
  ShutdownSender(const ShutdownSender&) = delete;
  ShutdownSender& operator=(const ShutdownSender&) = delete;
  ~ShutdownSender() {
    if (signal) signal->fire();
  }
  std::shared_ptr<ShutdownSignal> signal;
};

}  // namespace socket_detail

struct SocketService::Slots {
  std::optional<bridge::EventSink> client_tx;
  std::unique_ptr<socket_detail::ServerSender> server_tx;
  std::unique_ptr<socket_detail::ShutdownSender> shutdown_tx;
  std::shared_ptr<socket_detail::LoopEnded> last_loop;  // how far the latest loop has got
};

SocketService::SocketService() : slots_(std::make_unique<Slots>()) {}
SocketService::SocketService(SocketService&&) noexcept = default;
SocketService& SocketService::operator=(SocketService&&) noexcept = default;
SocketService::~SocketService() = default;

void SocketService::client_messages(bridge::EventSink sink) { slots_->client_tx = std::move(sink); }

bool SocketService::is_running() const { return slots_->shutdown_tx != nullptr; }

tl::expected<void, platform::Error> SocketService::start_server() {
  using namespace socket_detail;
  if (!slots_->client_tx) return tl::unexpected(platform::Error::make("Client tx is not set"));
  bridge::EventSink sink = *slots_->client_tx;
  auto channel = std::make_shared<MessageChannel>(kServerChannelCapacity);
  auto shutdown = std::make_shared<ShutdownSignal>();
  auto ended = std::make_shared<LoopEnded>();
  auto loop = std::make_shared<ServerLoop>(this, std::move(sink), channel, shutdown,
                                           slots_->last_loop, ended);
  // The old senders go here: a loop still running on them sees its shutdown.
  slots_->shutdown_tx = std::make_unique<ShutdownSender>(shutdown);
  slots_->server_tx = std::make_unique<ServerSender>(channel);
  slots_->last_loop = ended;
  ServerLoop::spawn(std::move(loop));
  return {};
}

void SocketService::stop_server() {
  slots_->shutdown_tx.reset();  // fires the signal
  slots_->server_tx.reset();    // closes the channel
}

asio::awaitable<tl::expected<void, platform::Error>> SocketService::send_event(
    ServerMessage message) {
  if (!slots_->server_tx)
    co_return tl::unexpected(platform::Error::make("Sender is not available"));
  std::shared_ptr<socket_detail::MessageChannel> channel = slots_->server_tx->channel;
  bool sent = co_await channel->async_send(std::move(message), asio::use_awaitable);
  if (!sent) co_return tl::unexpected(platform::Error::make("Error sending event"));
  co_return tl::expected<void, platform::Error>{};
}

}  // namespace skyloom::api
