#pragma once
// The UI's engine, played by a test through the stand-in embedding, and the bytes it sends.

#include <flutter_stand_in.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glasses_sdk::testing {

using Bytes = std::vector<uint8_t>;

// One engine with one plugin registrar; destroying it shuts the engine down.
class FakeEngine {
 public:
  FakeEngine() : registrar_(::FlutterStandInCreateRegistrar()) {}
  ~FakeEngine() { shut_down(); }

  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  void shut_down() {
    if (registrar_) ::FlutterStandInDestroyRegistrar(registrar_);
    registrar_ = nullptr;
  }

  // Sends a message on the channel. The response, when the handler sent one before returning;
  // nullopt when it did not, or when the channel has no handler (see `delivered`). A later
  // response shows in responses().
  std::optional<Bytes> send(const std::string& channel, const Bytes& message) {
    std::optional<Bytes>& response = responses_.emplace_back();
    delivered = ::FlutterStandInSendMessage(registrar_, channel.c_str(), message.data(),
                                            message.size(), &record, &response);
    return response;
  }

  // Every message's response so far, in sending order.
  const std::list<std::optional<Bytes>>& responses() const { return responses_; }

  bool delivered = false;

 private:
  static void record(const uint8_t* data, size_t size, void* response) {
    *static_cast<std::optional<Bytes>*>(response) = Bytes(data, data + size);
  }

  // A list: the stand-in holds pointers to its elements until each message is answered.
  std::list<std::optional<Bytes>> responses_;
  FlutterDesktopPluginRegistrarRef registrar_;
};

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A string value of the standard format, written out by hand (short texts only).
inline Bytes string_value(std::string_view text) {
  Bytes out{7, static_cast<uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// A method call: the method's name, then the arguments' bytes as given (null by default).
inline Bytes method_call(std::string_view name, const Bytes& arguments = {0}) {
  return string_value(name) + arguments;
}

// The reply to a call answered with success and the text.
inline Bytes success_text(std::string_view text) { return Bytes{0} + string_value(text); }

}  // namespace glasses_sdk::testing
