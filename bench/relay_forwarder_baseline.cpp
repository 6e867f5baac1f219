// Baseline of the peak rate companion -> UI: a forwarder that reads each client in 64 KiB reads
// on a blocking thread, parses every pose line with simdjson's on-demand parser and posts the
// same 46-byte item the library posts. It knows only pose lines; anything else is dropped.
// It is built with the library's compiler flags; simdjson's on-demand parser takes its
// processor-specific code at compile time, so the kind it runs is printed at the start.

#include <simdjson.h>

#include <cstdio>

#include "relay_baseline.hpp"
#include "relay_harness.hpp"

namespace {

using namespace relay_bench;

// The numbers of {"GlassesFusionEvent":{"UpdateImu":[[4 numbers],[3 numbers]]}}.
bool parse_pose(simdjson::ondemand::parser& parser, simdjson::padded_string_view text,
                float (&first)[4], float (&second)[3]) {
  simdjson::ondemand::document doc;
  if (parser.iterate(text).get(doc)) return false;
  simdjson::ondemand::array pair;
  if (doc["GlassesFusionEvent"]["UpdateImu"].get_array().get(pair)) return false;
  size_t which = 0;
  for (auto part : pair) {
    simdjson::ondemand::array numbers;
    if (part.get_array().get(numbers)) return false;
    size_t i = 0;
    for (auto value : numbers) {
      double v;
      if (value.get_double().get(v)) return false;
      if (which == 0 && i < 4) first[i] = static_cast<float>(v);
      if (which == 1 && i < 3) second[i] = static_cast<float>(v);
      ++i;
    }
    if (i != (which == 0 ? 4u : 3u)) return false;
    ++which;
  }
  return which == 2;
}

class Forwarder final : public Relay {
 public:
  std::string listen(const std::string& folder) override {
    std::string path = folder + "/forwarder.sock";
    serve_clients(path, [](int fd) {
      simdjson::ondemand::parser parser;
      read_lines<65536, simdjson::SIMDJSON_PADDING>(fd, [&](std::string_view line) {
        float first[4], second[3];
        if (!parse_pose(
                parser,
                simdjson::padded_string_view(line, line.size() + simdjson::SIMDJSON_PADDING), first,
                second))
          return;
        uint8_t item[kPoseItemBytes];
        encode_pose_item(item, first, second);
        post_bytes(kStreamPort, item, sizeof item);
      });
    });
    return path;
  }
  void call(int32_t, int64_t, const std::vector<uint8_t>&) override {}
  uint64_t self() const override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
  std::fprintf(stderr, "  (the forwarder's simdjson on-demand runs its %s code)\n",
               simdjson::builtin_implementation()->name().c_str());
  Forwarder relay;
  return run_relay(relay, argc, argv);
}
