#include "api/services/socket_client.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "api/service_sinks.hpp"
#include "api/services/client_line_reader.hpp"
#include "api/services/socket_service.hpp"
#include "logging/log.hpp"

namespace skyloom::api {
namespace {

// Reads each piece of a client's lines as a message for the UI stream.
class ClientPieces {
 public:
  explicit ClientPieces(bridge::EventSink& sink) : sink_(sink) {}

  bool piece(std::string_view text, bool quiet) {
    auto read = client_message_read_json(text, message_);
    if (!read) {
      if (!quiet)
        logging::warn(kSocketLogTarget, "Invalid message from client: {}", read.error().text());
      return false;
    }
    client_message_sink_add(sink_, message_);
    return true;
  }
  void overlong() {
    logging::warn(kSocketLogTarget, "Invalid message from client: line longer than {} bytes",
                  kMaxClientLineBytes);
  }

 private:
  bridge::EventSink& sink_;
  ClientMessage message_;  // the latest piece's, read in place
};

}  // namespace

asio::awaitable<void> serve_socket_client(std::unique_ptr<platform::LocalReadHalf> reader,
                                          bridge::EventSink sink, std::function<void()> ended) {
  std::vector<uint8_t> buffer(kClientReadBytes);
  ClientLineReader lines(kMaxClientLineBytes);
  ClientPieces pieces(sink);
  for (;;) {
    auto n = co_await reader->read_some(buffer);
    if (!n) {
      logging::error(kSocketLogTarget, "Failed to read from client: {}", n.error().text);
      break;
    }
    if (*n == 0) {
      client_message_sink_add(sink, ClientMessage{ClientMessage::Disconnected{}});
      logging::info(kSocketLogTarget, "Connection closed by client.");
      break;
    }
    lines.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *n), pieces);
  }
  logging::info(kSocketLogTarget, "Client disconnected");
  reader.reset();
  ended();
}

}  // namespace skyloom::api
