#pragma once
// The items of the services' two streams: the connected AR devices of GlassesService::set_listener
// and the companion messages of SocketService::client_messages. Each posts ResultOk and the value
// to the sink's port and reports whether the UI took it; any thread may post.

#include <vector>

#include "api/services/glasses_service.hpp"
#include "api/services/socket_service_messages.hpp"
#include "bridge/event_sink.hpp"

namespace skyloom::api {

bool device_list_sink_add(const bridge::EventSink& sink,
                          const std::vector<ArDevice>& devices) noexcept;
bool client_message_sink_add(const bridge::EventSink& sink, const ClientMessage& message) noexcept;

}  // namespace skyloom::api
