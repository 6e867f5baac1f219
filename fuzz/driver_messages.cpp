// Arbitrary bytes from the driver's pipe: cut into chunks, split at the end bytes and read as
// driver messages and requests. A message that reads must write back to the same message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "virtual_display/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;  // the first byte picks the read size
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  vdisplay::MessageSplitter splitter(512);  // a small cap, so the fuzzer reaches the drop road
  auto on_message = [](std::string_view text) {
    if (text.size() > 512) std::abort();
    if (auto message = vdisplay::parse_driver_message(text)) {
      std::string again = vdisplay::message_bytes(*message);
      again.pop_back();  // the end byte
      auto reread = vdisplay::parse_driver_message(again);
      if (!reread || reread->index() != message->index()) std::abort();
      auto monitors = [](const vdisplay::DriverMessage& m) {
        return std::visit([](const auto& v) { return v.monitors; }, m);
      };
      if (monitors(*reread) != monitors(*message)) std::abort();
    }
    (void)vdisplay::parse_driver_request(text);
  };
  while (!bytes.empty()) {
    std::string_view part = bytes.substr(0, chunk);
    splitter.feed(part, on_message);
    bytes.remove_prefix(part.size());
  }
  return 0;
}
