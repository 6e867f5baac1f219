#include "api/service_sinks.hpp"

#include "api/codec_api.hpp"
#include "api/codec_services.hpp"

namespace skyloom::api {

bool device_list_sink_add(const bridge::EventSink& sink,
                          const std::vector<ArDevice>& devices) noexcept {
  return bridge::event_sink_add(sink, devices);
}

bool client_message_sink_add(const bridge::EventSink& sink, const ClientMessage& message) noexcept {
  return bridge::event_sink_add(sink, message);
}

}  // namespace skyloom::api
