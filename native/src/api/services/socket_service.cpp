#include "api/services/socket_service.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <asio/use_awaitable.hpp>

#include "api/services/socket_server.hpp"
#include "bridge/runtime.hpp"

namespace skyloom::api {
namespace socket_detail {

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
  std::shared_ptr<LoopEnded> previous = std::exchange(slots_->last_loop, ended);
  // The old senders go here: a loop still running on them sees its shutdown.
  slots_->shutdown_tx = std::make_unique<ShutdownSender>(shutdown);
  slots_->server_tx = std::make_unique<ServerSender>(channel);
  // On the worker where this object's send_event calls run: a message goes out without a
  // hand-off to another thread.
  spawn_server_loop(bridge::bridge_runtime().bridge_async_runtime.executor_for(this),
                    std::move(sink), std::move(channel), std::move(shutdown), std::move(previous),
                    std::move(ended));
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
