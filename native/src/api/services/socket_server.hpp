#pragma once
// The companion link's server loop: it listens on the companion socket, writes every message of
// the channel to each connected client and starts a reader for each client it accepts, until its
// shutdown signal fires. It holds no reference to the service; the channel and the signal are
// its only links to it.

#include <atomic>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "api/services/socket_service_messages.hpp"
#include "bridge/event_sink.hpp"
#include "platform/channel.hpp"

namespace skyloom::api::socket_detail {

using MessageChannel = platform::BoundedChannel<ServerMessage>;

// The shutdown watch: fired when the service signals it or drops its sender.
class ShutdownSignal {
 public:
  void fire() {
    fired_.store(true);
    waker_();
  }
  bool fired() const { return fired_.load(); }
  platform::Waker& waker() { return waker_; }

 private:
  std::atomic<bool> fired_{false};
  platform::Waker waker_;
};

// Set when a loop has closed its listener and dropped its clients.
struct LoopEnded {
  std::atomic<bool> ended{false};
};

// Starts a loop on the executor. `previous` is the latest loop before it, which it lets close
// its listener first; `ended` is set once this one has closed its listener and its clients.
void spawn_server_loop(asio::any_io_executor executor, bridge::EventSink sink,
                       std::shared_ptr<MessageChannel> channel,
                       std::shared_ptr<ShutdownSignal> shutdown,
                       std::shared_ptr<LoopEnded> previous, std::shared_ptr<LoopEnded> ended);

}  // namespace skyloom::api::socket_detail
