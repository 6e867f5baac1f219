#pragma once
// The companion link's reader: one task per connected client, which cuts what the client writes
// into lines and hands each message to the UI stream, until the client closes or a read fails.

#include <functional>
#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "bridge/event_sink.hpp"
#include "platform/local_socket.hpp"

namespace skyloom::api {

inline constexpr std::string_view kSocketLogTarget = "skyloom_core::api::services::socket_service";

// Reads the client's half until its end; `ended` is called last, once the half is released.
asio::awaitable<void> serve_socket_client(std::unique_ptr<platform::LocalReadHalf> reader,
                                          bridge::EventSink sink, std::function<void()> ended);

}  // namespace skyloom::api
