/*
 * Two thin forwards to event_sink_add, one per item type, with the codec headers included here and
 * not in service_sinks.hpp.
 */
#include "api/service_sinks.hpp"

#include "api/codec_api.hpp"
#include "api/codec_services.hpp"

namespace skyloom::bridge {

bool device_list_sink_add(const EventSink& sink,
                          const std::vector<api::ArDevice>& devices) noexcept {
  return event_sink_add(sink, devices);
}

bool client_message_sink_add(const EventSink& sink, const api::ClientMessage& message) noexcept {
  return event_sink_add(sink, message);
}

}  // namespace skyloom::bridge
