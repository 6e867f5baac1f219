// A companion's byte stream, cut into reads of random sizes: lines of random bytes mixed with
// valid message lines. Every valid line must come out as one piece that reads as its message, in
// order; no piece may be empty, hold a line end or pass the cap.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/services/client_line_reader.hpp"
#include "api/services/socket_service_messages.hpp"

namespace {

constexpr size_t kCap = 4096;

// Valid lines; each holds its mark `#` and number once, where `@` stands. Random lines hold no
// `#`, so a piece with one comes from a valid line.
const std::string kValid[] = {
    R"({"GlassesFusionEvent":{"Error":"@"}})",
    " { \"GlassesFusionEvent\" : { \"GlassConnected\" : \"@ \\\" \\\\ \\u00e9 \\ud83d\\ude00 "
    "\xc3\xa9\" "
    "} } \r",
    R"({"GlassesFusionEvent":{"VitureStatReport":[true,"@"]}})",
    R"({"GlassesFusionEvent":{"Error":"@ )" + std::string(3000, 'x') + "\"}}",
    R"({"RemoveDisplay":{"id":7,"name":"@","friendly_name":"","x":-1,"y":0,"width":1,)"
    R"("height":1,"scale_factor":1.5e0,"window_type":{"PickedTarget":{"is_window":true}},)"
    R"("properties":{"enabled":false,"capture_resolution":"R720p","capture_fps":"F30"}}})",
    "{\"GlassesFusionEvent\":{\"GlassDisconnected\":\"@\"}}\t\r",
};

struct Checker {
  bool piece(std::string_view text, bool) {
    if (text.empty() || text.size() > kCap || text.find('\n') != std::string_view::npos)
      std::abort();
    skyloom::api::ClientMessage message;
    const bool read = static_cast<bool>(skyloom::api::client_message_read_json(text, message));
    size_t mark = text.find('#');
    if (mark != std::string_view::npos) {
      size_t number = 0;
      for (size_t i = mark + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = number * 10 + static_cast<size_t>(text[i] - '0');
      if (!read || next >= expected.size() || number != expected[next]) std::abort();
      ++next;
    }
    return read;
  }
  void overlong() {}
  std::vector<size_t> expected;  // the numbers of the valid lines, in order
  size_t next = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Checker checker;
  std::string stream;
  size_t lines = input.ConsumeIntegralInRange<size_t>(1, 12);
  for (size_t i = 0; i < lines; ++i) {
    if (input.ConsumeBool()) {
      std::string line = kValid[input.ConsumeIntegralInRange<size_t>(0, std::size(kValid) - 1)];
      line.replace(line.find('@'), 1, "#" + std::to_string(i));
      checker.expected.push_back(i);
      stream += line;
    } else {
      std::string line = input.ConsumeRandomLengthString(2 * kCap);
      for (char& c : line)
        if (c == '\n' || c == '#') c = ' ';
      stream += line;
    }
    stream += '\n';
  }
  skyloom::api::ClientLineReader reader(kCap);
  std::string_view rest = stream;
  while (!rest.empty()) {
    size_t read =
        input.remaining_bytes() > 0 ? input.ConsumeIntegralInRange<size_t>(1, 1500) : rest.size();
    read = std::min(read, rest.size());
    reader.feed(rest.substr(0, read), checker);
    rest.remove_prefix(read);
  }
  if (checker.next != checker.expected.size() || reader.carried() != 0) std::abort();
  return 0;
}
