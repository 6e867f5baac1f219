// Typed JSON decoding and encoding of a RenderingWindow text and of the pretty ImuConfig file,
// beside nlohmann-json (tree, then convert) and simdjson (on-demand) doing the same work.

#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <nlohmann/json.hpp>
#include <string>

#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"

namespace {

using tova::ImuConfig;
using tova::ImuConfigItem;
using tova::RenderingWindow;

// Feeds the encoders directly and the decoders through window_text. The name holds three
// backslashes, each of which JSON has to escape, so its text form is longer than the string in
// memory.
RenderingWindow sample_window() {
  RenderingWindow w;
  w.id = 65537;
  w.name = R"(\\.\DISPLAY1)";
  w.friendly_name = "DELL U2720Q";
  w.x = -1920;
  w.y = 0;
  w.width = 3840;
  w.height = 2160;
  w.scale_factor = 1.5;
  // window_tree fetches this alternative with std::get, which throws if the variant holds another
  // one. A sample of a different type needs changes there and in the two decoders that look up
  // "Display".
  w.window_type.value = tova::RenderingWindowDisplay{0.0f, 59.94f, true};
  w.properties = {true, tova::Resolution::R1080p, tova::Fps::F60};
  return w;
}

// One item has a source and two have none, so the decoders take both paths. The numbers are exact
// in binary floating point, and so pass through double unchanged.
ImuConfig sample_config() {
  ImuConfig c;
  c.yaw = {true, 1.25f, false, 0.5f, std::string("gyro")};
  c.pitch = {true, 0.75f, true, -1.0f, std::nullopt};
  c.roll = {false, 1.0f, false, 0.0f, std::nullopt};
  return c;
}

// Encoded on the first call and kept; later calls return the same string. The window decoders of
// all three libraries therefore read identical bytes.
const std::string& window_text() {
  static const std::string text = json::to_text(sample_window());
  return text;
}
// Pretty layout, so the config decoders also pay for skipping the whitespace.
const std::string& config_text() {
  static const std::string text = json::to_text(sample_config(), json::Layout::Pretty);
  return text;
}

// --- ours --------------------------------------------------------------------------------------

void BM_Ours_DecodeWindow(benchmark::State& state) {
  // Declared outside the loop, so each decode overwrites the previous result and the strings can
  // keep their storage between iterations.
  RenderingWindow w;
  for (auto _ : state) {
    auto ok = json::read_text_into(window_text(), w);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(w);
  }
}

void BM_Ours_EncodeWindow(benchmark::State& state) {
  RenderingWindow w = sample_window();
  std::string out;
  for (auto _ : state) {
    // append_text adds to the end, so without this the text would grow with each iteration.
    // Clearing normally keeps the capacity, and later iterations need not grow the buffer again.
    out.clear();
    json::append_text(out, w);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Ours_DecodeConfig(benchmark::State& state) {
  ImuConfig c;
  for (auto _ : state) {
    auto ok = json::read_text_into(config_text(), c);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(c);
  }
}

void BM_Ours_EncodeConfig(benchmark::State& state) {
  ImuConfig c = sample_config();
  std::string out;
  for (auto _ : state) {
    out.clear();
    // The layout has to stay the one config_text uses, with dump(2) as its nlohmann counterpart.
    json::append_text(out, c, json::Layout::Pretty);
    benchmark::DoNotOptimize(out.data());
  }
}

// --- nlohmann-json -----------------------------------------------------------------------------

nlohmann::ordered_json window_tree(const RenderingWindow& w) {
  const auto& d = std::get<tova::RenderingWindowDisplay>(w.window_type.value);
  // The ordered variant writes keys in the order they are inserted, so the assignments below fix
  // the field order of the output; plain nlohmann::json would sort them by name.
  nlohmann::ordered_json j;
  j["id"] = w.id;
  j["name"] = w.name;
  j["friendly_name"] = w.friendly_name;
  j["x"] = w.x;
  j["y"] = w.y;
  j["width"] = w.width;
  j["height"] = w.height;
  j["scale_factor"] = w.scale_factor;
  // Indexing creates the missing levels, giving {"window_type":{"Display":{...}}}. The floats are
  // stored as double, so 59.94f is printed with a double's digits, starting 59.9399986, and not as
  // 59.94.
  j["window_type"]["Display"] = {
      {"rotation", d.rotation}, {"refresh_rate", d.refresh_rate}, {"is_primary", d.is_primary}};
  // The enum values index the name tables directly, so each table must list its names in the order
  // of the enumerators.
  j["properties"] = {
      {"enabled", w.properties.enabled},
      {"capture_resolution",
       tova::kResolutionNames[static_cast<size_t>(w.properties.capture_resolution)]},
      {"capture_fps", tova::kFpsNames[static_cast<size_t>(w.properties.capture_fps)]}};
  return j;
}

void BM_Nlohmann_DecodeWindow(benchmark::State& state) {
  RenderingWindow w;
  for (auto _ : state) {
    // The whole tree is built anew in each iteration and then converted field by field; both steps
    // belong to the measured work.
    auto j = nlohmann::json::parse(window_text());
    w.id = j.at("id").get<uint32_t>();
    w.name = j.at("name").get<std::string>();
    w.friendly_name = j.at("friendly_name").get<std::string>();
    w.x = j.at("x").get<int32_t>();
    w.y = j.at("y").get<int32_t>();
    w.width = j.at("width").get<uint32_t>();
    w.height = j.at("height").get<uint32_t>();
    w.scale_factor = j.at("scale_factor").get<double>();
    const auto& d = j.at("window_type").at("Display");
    w.window_type.value = tova::RenderingWindowDisplay{d.at("rotation").get<float>(),
                                                       d.at("refresh_rate").get<float>(),
                                                       d.at("is_primary").get<bool>()};
    const auto& p = j.at("properties");
    w.properties.enabled = p.at("enabled").get<bool>();
    // The lookup takes the name without its first character: a text of "R1080p" would be looked up
    // as "1080p". The frame rate below works the same way.
    w.properties.capture_resolution =
        *tova::resolution_from_string(p.at("capture_resolution").get<std::string>().substr(1));
    w.properties.capture_fps =
        *tova::fps_from_string(p.at("capture_fps").get<std::string>().substr(1));
    benchmark::DoNotOptimize(w);
  }
}

void BM_Nlohmann_EncodeWindow(benchmark::State& state) {
  RenderingWindow w = sample_window();
  for (auto _ : state) {
    // Building the tree is timed along with the dump, since the work compared is from struct to
    // text. The output string is also new each time.
    std::string out = window_tree(w).dump();
    benchmark::DoNotOptimize(out.data());
  }
}

ImuConfigItem item_from(const nlohmann::json& j) {
  ImuConfigItem i;
  i.enabled = j.at("enabled").get<bool>();
  i.sensitivity = j.at("sensitivity").get<float>();
  i.invert = j.at("invert").get<bool>();
  i.offset = j.at("offset").get<float>();
  auto s = j.find("source");
  // An absent key and an explicit null both leave the source empty, because the item starts out
  // fresh. at() would throw on the absent key.
  if (s != j.end() && !s->is_null()) i.source = s->get<std::string>();
  return i;
}

void BM_Nlohmann_DecodeConfig(benchmark::State& state) {
  ImuConfig c;
  for (auto _ : state) {
    auto j = nlohmann::json::parse(config_text());
    c.yaw = item_from(j.at("yaw"));
    c.pitch = item_from(j.at("pitch"));
    c.roll = item_from(j.at("roll"));
    benchmark::DoNotOptimize(c);
  }
}

nlohmann::ordered_json item_tree(const ImuConfigItem& i) {
  nlohmann::ordered_json j;
  j["enabled"] = i.enabled;
  j["sensitivity"] = i.sensitivity;
  j["invert"] = i.invert;
  j["offset"] = i.offset;
  // Without a source the key is still written, with null as its value.
  j["source"] = i.source ? nlohmann::ordered_json(*i.source) : nlohmann::ordered_json(nullptr);
  return j;
}

void BM_Nlohmann_EncodeConfig(benchmark::State& state) {
  ImuConfig c = sample_config();
  for (auto _ : state) {
    nlohmann::ordered_json j;
    j["yaw"] = item_tree(c.yaw);
    j["pitch"] = item_tree(c.pitch);
    j["roll"] = item_tree(c.roll);
    std::string out = j.dump(2);
    benchmark::DoNotOptimize(out.data());
  }
}

// --- simdjson on-demand ------------------------------------------------------------------------

void BM_Simdjson_DecodeWindow(benchmark::State& state) {
  // Kept outside the loop so that its internal buffers are reused from one document to the next.
  simdjson::ondemand::parser parser;
  // simdjson may read past the end of its input, so the text is copied once, untimed, into a
  // buffer with the padding it needs.
  simdjson::padded_string text(window_text());
  RenderingWindow w;
  for (auto _ : state) {
    // This indexes the structure of the text; values are parsed only when they are read below.
    // Starting the next document invalidates whatever still refers to the previous one.
    auto doc = parser.iterate(text);
    auto obj = doc.get_object().value();
    // Integers come out as 64 bits and are narrowed here; the sample's values, such as 65537, fit.
    w.id = static_cast<uint32_t>(uint64_t(obj["id"]));
    // The view points into the parser's own buffer, so the characters are copied into the struct
    // before the next document reuses it.
    w.name = std::string_view(obj["name"]);
    w.friendly_name = std::string_view(obj["friendly_name"]);
    w.x = static_cast<int32_t>(int64_t(obj["x"]));
    w.y = static_cast<int32_t>(int64_t(obj["y"]));
    w.width = static_cast<uint32_t>(uint64_t(obj["width"]));
    w.height = static_cast<uint32_t>(uint64_t(obj["height"]));
    w.scale_factor = double(obj["scale_factor"]);
    // Parent and child objects share one forward-moving position in the text. All of the display's
    // fields must be read before the outer object is asked for "properties".
    auto d = obj["window_type"]["Display"].get_object().value();
    tova::RenderingWindowDisplay disp;
    disp.rotation = static_cast<float>(double(d["rotation"]));
    disp.refresh_rate = static_cast<float>(double(d["refresh_rate"]));
    disp.is_primary = bool(d["is_primary"]);
    w.window_type.value = disp;
    auto p = obj["properties"].get_object().value();
    w.properties.enabled = bool(p["enabled"]);
    std::string_view res = p["capture_resolution"];
    w.properties.capture_resolution = *tova::resolution_from_string(res.substr(1));
    std::string_view fps = p["capture_fps"];
    w.properties.capture_fps = *tova::fps_from_string(fps.substr(1));
    benchmark::DoNotOptimize(w);
  }
}

// Fills an item that still holds the previous iteration's values, unlike the nlohmann overload,
// which returns a new one. Each field therefore has to be assigned on each path.
void item_from(simdjson::ondemand::object o, ImuConfigItem& i) {
  i.enabled = bool(o["enabled"]);
  i.sensitivity = static_cast<float>(double(o["sensitivity"]));
  i.invert = bool(o["invert"]);
  i.offset = static_cast<float>(double(o["offset"]));
  auto s = o["source"];
  if (s.is_null()) {
    // Needed because the item is reused: a source left from an earlier decode would otherwise
    // survive a null.
    i.source.reset();
  } else {
    i.source = std::string(std::string_view(s));
  }
}

void BM_Simdjson_DecodeConfig(benchmark::State& state) {
  simdjson::ondemand::parser parser;
  simdjson::padded_string text(config_text());
  ImuConfig c;
  for (auto _ : state) {
    auto doc = parser.iterate(text);
    auto obj = doc.get_object().value();
    // Each item is read to its end before the next key is looked up, as the shared position
    // requires.
    item_from(obj["yaw"].get_object().value(), c.yaw);
    item_from(obj["pitch"].get_object().value(), c.pitch);
    item_from(obj["roll"].get_object().value(), c.roll);
    benchmark::DoNotOptimize(c);
  }
}

}  // namespace

// Benchmarks run in registration order by default, so grouping them by task puts the libraries'
// results for the same work next to each other. simdjson appears only in the decoding groups.
BENCHMARK(BM_Ours_DecodeWindow);
BENCHMARK(BM_Simdjson_DecodeWindow);
BENCHMARK(BM_Nlohmann_DecodeWindow);
BENCHMARK(BM_Ours_EncodeWindow);
BENCHMARK(BM_Nlohmann_EncodeWindow);
BENCHMARK(BM_Ours_DecodeConfig);
BENCHMARK(BM_Simdjson_DecodeConfig);
BENCHMARK(BM_Nlohmann_DecodeConfig);
BENCHMARK(BM_Ours_EncodeConfig);
BENCHMARK(BM_Nlohmann_EncodeConfig);
BENCHMARK_MAIN();
