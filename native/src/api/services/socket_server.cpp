#include "api/services/socket_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "api/service_sinks.hpp"
#include "api/services/socket_client.hpp"
#include "api/services/socket_service.hpp"
#include "common_tova/storage_manager.hpp"
#include "logging/log.hpp"
#include "platform/error.hpp"
#include "platform/local_socket.hpp"
#include "platform/socket_folder.hpp"

namespace skyloom::api {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
constexpr auto kPreviousLoopWait = std::chrono::seconds(2);

std::atomic<int64_t> write_deadline_ms{5000};

// Logs what escaped a task; a task's failure must not reach the runtime's threads.
void log_task_failure(std::string_view task, std::exception_ptr failure) noexcept {
  if (failure) logging::error(kSocketLogTarget, "{}", platform::failure_line(task, failure));
}

}  // namespace

void set_socket_write_deadline(std::chrono::milliseconds deadline) {
  write_deadline_ms.store(deadline.count());
}
std::chrono::milliseconds socket_write_deadline() {
  return std::chrono::milliseconds(write_deadline_ms.load());
}

namespace socket_detail {
namespace {

// The server loop. Runs on its own strand; waits for the first of shutdown, message and
// accepted connection, each wait starting at a random one of the three. A finished accept
// waits in its slot and a message stays in the channel until the loop takes it, so choosing
// one never loses another.
class ServerLoop : public std::enable_shared_from_this<ServerLoop> {
 public:
  ServerLoop(asio::any_io_executor worker, bridge::EventSink sink,
             std::shared_ptr<MessageChannel> channel, std::shared_ptr<ShutdownSignal> shutdown,
             std::shared_ptr<LoopEnded> previous, std::shared_ptr<LoopEnded> ended)
      : worker_(std::move(worker)),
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
          logging::warn(kSocketLogTarget, "Refused a client: {} clients are connected",
                        kMaxClients);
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
      logging::warn(kSocketLogTarget, "Refused a client: {}", error.text);
      return true;
    }
    add_error("There was an error with an incoming connection: " + error.text);
    if (error.is_broken_pipe()) {
      logging::error(kSocketLogTarget, "Fatal socket error. Shutting down server loop.");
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
      logging::error(kSocketLogTarget, "Failed to serialize server message: {}", e.what());
      co_return;
    }
    line.push_back('\n');
    if (clients_.empty()) {
      logging::info(kSocketLogTarget, "Failed to send to client: No clients connected");
      co_return;
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(line.data()),
                                         line.size());
    const auto deadline = socket_write_deadline();
    std::vector<size_t> gone;
    for (size_t i = 0; i < clients_.size(); ++i) {
      auto written = co_await clients_[i].writer->write_all(bytes, deadline);
      if (written) continue;
      logging::error(kSocketLogTarget, "Failed to send to client: {}", written.error().text);
      using Kind = platform::LocalSocketError::Kind;
      if (written.error().kind == Kind::BrokenPipe || written.error().kind == Kind::TimedOut)
        gone.push_back(i);
    }
    if (gone.empty()) co_return;
    for (size_t i : gone) logging::info(kSocketLogTarget, "Removing sender: {}", i);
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
    channel_->close_and_clear();  // senders learn that this loop is gone; queued ones go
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

}  // namespace

void spawn_server_loop(asio::any_io_executor executor, bridge::EventSink sink,
                       std::shared_ptr<MessageChannel> channel,
                       std::shared_ptr<ShutdownSignal> shutdown,
                       std::shared_ptr<LoopEnded> previous, std::shared_ptr<LoopEnded> ended) {
  ServerLoop::spawn(std::make_shared<ServerLoop>(std::move(executor), std::move(sink),
                                                 std::move(channel), std::move(shutdown),
                                                 std::move(previous), std::move(ended)));
}

}  // namespace socket_detail
}  // namespace skyloom::api
