// Baseline of the CPU per pose line at 1 kHz: a relay with one blocking reader thread per
// client. It reads 64 KiB at a time, parses every line with the library's own parser and posts
// the item through the library's own stream sink, so that only the way of reading differs.

#include "api/service_sinks.hpp"
#include "relay_baseline.hpp"
#include "relay_harness.hpp"

namespace {

using namespace relay_bench;
using namespace skyloom;

class BlockingRelay final : public Relay {
 public:
  std::string listen(const std::string& folder) override {
    skyloom_rt_store_dart_post_cobject(&record_post);
    std::string path = folder + "/blocking.sock";
    serve_clients(path, [](int fd) {
      bridge::EventSink sink = bridge::EventSink::on_port(kStreamPort);
      api::ClientMessage message;
      read_lines<65536>(fd, [&](std::string_view line) {
        if (line.empty() || !api::client_message_read_json(line, message)) return;
        api::client_message_sink_add(sink, message);
      });
    });
    return path;
  }
  void call(int32_t, int64_t, const std::vector<uint8_t>&) override {}
  uint64_t self() const override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
  BlockingRelay relay;
  return run_relay(relay, argc, argv);
}
