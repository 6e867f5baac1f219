/*
 * Checks how a RenderingWindow travels to JSON text and back, together with the plain text forms
 * of Fps and Resolution, the DisplayFinder taken from a window, and the match between a window and
 * the monitor under a point. One sample value and one JSON text form a pair: encoding the value
 * must give the text byte for byte, and decoding the text must give the value. The accepted and
 * rejected forms are mostly small edits of that text, so a change to the sample has to be made on
 * both sides. The monitor test puts a fake desktop into a process-wide slot and has to empty it
 * again before the fake goes out of scope.
 */
#include "common_tova/data/rendering_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/monitor_at_point.hpp"

namespace tova {
namespace {

// Apart from y, the fields differ from rendering_window_default(), so a field that the codec drops
// or leaves at its default shows up as an inequality.
RenderingWindow sample_window() {
  RenderingWindow w;
  w.id = 65537;
  w.name = R"(\\.\DISPLAY1)";
  w.friendly_name = "Dell \"U2720Q\"";
  w.x = -1920;
  w.y = 0;
  w.width = 1920;
  w.height = 1080;
  w.scale_factor = 1.25;
  // 59.94f has no exact binary form. The expected text 59.94 holds only if the encoder writes the
  // shortest digits that identify the float, not the digits of the value widened to double.
  w.window_type.value = RenderingWindowDisplay{90.0f, 59.94f, true};
  w.properties = {false, Resolution::R2160p, Fps::F120};
  return w;
}

// Raw strings, so the backslashes are the JSON ones: the three in the device name are written as
// six. Key order and the absence of spaces count, because the encoder's output is compared with
// this text directly.
constexpr std::string_view kSampleJson =
    R"({"id":65537,"name":"\\\\.\\DISPLAY1","friendly_name":"Dell \"U2720Q\"","x":-1920,"y":0,)"
    R"("width":1920,"height":1080,"scale_factor":1.25,)"
    R"("window_type":{"Display":{"rotation":90.0,"refresh_rate":59.94,"is_primary":true}},)"
    R"("properties":{"enabled":false,"capture_resolution":"R2160p","capture_fps":"F120"}})";

TEST(RenderingWindowJson, DefaultsAndSampleInCompactForm) {
  // Zero values are still written out, floating-point fields keep a ".0" while integers do not,
  // and enums use their enumerator names ("R1080p", "F60"), not the "1080p" and "60" of the text
  // forms.
  EXPECT_EQ(rendering_window_encode_to_json(rendering_window_default()),
            R"({"id":0,"name":"","friendly_name":"","x":0,"y":0,"width":0,"height":0,)"
            R"("scale_factor":0.0,"window_type":{"Display":{"rotation":0.0,"refresh_rate":60.0,)"
            R"("is_primary":false}},"properties":{"enabled":true,"capture_resolution":"R1080p",)"
            R"("capture_fps":"F60"}})");
  EXPECT_EQ(rendering_window_encode_to_json(sample_window()), kSampleJson);
  RenderingWindow picked;
  picked.window_type.value = RenderingWindowPickedTarget{true};
  EXPECT_NE(rendering_window_encode_to_json(picked).find(
                R"("window_type":{"PickedTarget":{"is_window":true}})"),
            std::string::npos);
}

TEST(RenderingWindowJson, RoundTripsCompactAndPretty) {
  auto back = rendering_window_decode_from_json(kSampleJson);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_window());
  std::string pretty = json::to_text(sample_window(), json::Layout::Pretty);
  // An undecodable text gives an empty result, which compares unequal to a window, so one
  // comparison covers both success and content.
  EXPECT_EQ(rendering_window_decode_from_json(pretty), sample_window());
  // White space before and after the document is accepted; RejectedForms shows that other trailing
  // characters are not.
  EXPECT_EQ(rendering_window_decode_from_json("\n\t " + std::string(kSampleJson) + " \r\n"),
            sample_window());
}

TEST(RenderingWindowJson, NonFiniteScaleWritesNullWhichDoesNotReadBack) {
  RenderingWindow w;
  // JSON has no NaN, so the encoder writes null, and the decoder refuses null for a number. A
  // window with such a scale can therefore be written but not loaded again.
  w.scale_factor = std::numeric_limits<double>::quiet_NaN();
  std::string text = rendering_window_encode_to_json(w);
  EXPECT_NE(text.find(R"("scale_factor":null)"), std::string::npos);
  EXPECT_FALSE(rendering_window_decode_from_json(text));
  // The switch to exponent form lies between these two values: 1e16 is written as 1e+16, while
  // 1e15 is still spelled out with a trailing ".0".
  w.scale_factor = 1e16;
  EXPECT_NE(rendering_window_encode_to_json(w).find(R"("scale_factor":1e+16)"), std::string::npos);
  w.scale_factor = 1e15;
  EXPECT_NE(rendering_window_encode_to_json(w).find(R"("scale_factor":1000000000000000.0)"),
            std::string::npos);
}

TEST(RenderingWindowJson, AcceptedForms) {
  // Keys reversed, plus an unknown key holding nested arrays of objects.
  std::string reversed =
      R"({"properties":{"capture_fps":"F120","capture_resolution":"R2160p","enabled":false},)"
      R"("extra":[[{"a":[{}]}],[]],)"
      R"("window_type":{"Display":{"is_primary":true,"refresh_rate":59.94,"rotation":90}},)"
      R"("scale_factor":1.25,"height":1080,"width":1920,"y":0,"x":-1920,)"
      R"("friendly_name":"Dell \"U2720Q\"","name":"\\\\.\\DISPLAY1","id":65537})";
  // Key order does not matter, the unknown key is skipped with its whole nested value, and the
  // integer 90 is taken for the floating-point rotation.
  EXPECT_EQ(rendering_window_decode_from_json(reversed), sample_window());
  // Structs may also come as arrays, matched by position in field order: ten elements here, three
  // for Display and three for the properties.
  std::string array_form = R"([65537,"\\\\.\\DISPLAY1","Dell \"U2720Q\"",-1920,0,1920,1080,1.25,)"
                           R"({"Display":[90.0,59.94,true]},[false,"R2160p","F120"]])";
  EXPECT_EQ(rendering_window_decode_from_json(array_form), sample_window());
  std::string fps_object = std::string(kSampleJson);
  // The 6 is the length of "F120" with its quotes. A variant without data may be written as an
  // object whose value is null.
  fps_object.replace(fps_object.find(R"("F120")"), 6, R"({"F120":null})");
  EXPECT_EQ(rendering_window_decode_from_json(fps_object), sample_window());
  std::string picked =
      R"({"id":1,"name":"","friendly_name":"","x":0,"y":0,"width":0,"height":0,)"
      R"("scale_factor":1,"window_type":{"PickedTarget":[true]},)"
      R"("properties":{"enabled":true,"capture_resolution":"Captured","capture_fps":"F30"}})";
  auto w = rendering_window_decode_from_json(picked);
  ASSERT_TRUE(w);
  // Index 1 is the PickedTarget alternative, so the variant's name selected the type; its single
  // member came from a one-element array.
  EXPECT_EQ(w->window_type.value.index(), 1u);
  EXPECT_EQ(w->properties.capture_resolution, Resolution::Captured);
}

TEST(RenderingWindowJson, RejectedForms) {
  const std::string base(kSampleJson);
  // Edits a fresh copy, so the cases do not build on each other. If the searched text is absent,
  // find gives npos and replace throws, so an edit that no longer fits the sample cannot pass
  // unnoticed.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // In order: a duplicate key, a missing field, a variant without its data, two variants at once,
  // unknown enum names, integers out of range (4294967296 is 2^32, one above the largest 32-bit
  // unsigned value) or with a fraction, trailing characters, and arrays of nine and eleven
  // elements where ten are needed.
  const std::string cases[] = {
      replaced(R"("id":65537)", R"("id":65537,"id":1)"),
      replaced(
          R"(,"properties":{"enabled":false,"capture_resolution":"R2160p","capture_fps":"F120"})",
          ""),
      replaced(R"({"Display":{"rotation":90.0,"refresh_rate":59.94,"is_primary":true}})",
               R"("Display")"),
      replaced(R"(true}})", R"(true},"PickedTarget":{"is_window":true}})"),
      replaced(R"("F120")", R"("120")"),
      replaced(R"("F120")", R"("f120")"),
      replaced(R"("width":1920)", R"("width":-1)"),
      replaced(R"("width":1920)", R"("width":4294967296)"),
      replaced(R"("x":-1920)", R"("x":-1920.5)"),
      base + "x",
      base + " }",
      R"([65537,"a","b",-1920,0,1920,1080,1.25,{"Display":[90.0,59.94,true]}])",
      R"([65537,"a","b",-1920,0,1920,1080,1.25,{"Display":[90.0,59.94,true]},[true,"R480p","F30"],1])",
  };
  for (const auto& text : cases) EXPECT_FALSE(rendering_window_decode_from_json(text)) << text;
  // Replacing a text by itself must still decode, which shows that the rejections above come from
  // the edits and not from the helper.
  EXPECT_TRUE(rendering_window_decode_from_json(replaced(R"("x":-1920)", R"("x":-1920)")));
}

TEST(RenderingWindowJson, VariantErrorTexts) {
  // The column is that of the last character read. In {"Display":[0.0]} the closing bracket, where
  // the length becomes known, is character 16; in {"Screen":{}} the unknown name ends at character
  // 9.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"("Display")", "invalid type: unit variant, expected struct variant at line 1 column 9"},
      {R"({"Screen":{}})",
       "unknown variant `Screen`, expected `Display` or `PickedTarget` at line "
       "1 column 9"},
      {R"({"PickedTarget":[]})",
       "invalid length 0, expected struct variant "
       "RenderingWindowType::PickedTarget with 1 element at line 1 "
       "column 18"},
      {R"({"Display":[0.0]})",
       "invalid length 1, expected struct variant "
       "RenderingWindowType::Display with 3 elements at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<RenderingWindowType>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_EQ(
      json::from_text<RenderingWindow>("[]").error().text(),
      "invalid length 0, expected struct RenderingWindow with 10 elements at line 1 column 2");
}

TEST(TextForms, FpsAndResolution) {
  const struct {
    Fps fps;
    std::string_view text;
    int32_t number;
  } rates[] = {{Fps::F30, "30", 30},
               {Fps::F60, "60", 60},
               {Fps::F75, "75", 75},
               {Fps::F90, "90", 90},
               {Fps::F120, "120", 120}};
  for (const auto& c : rates) {
    EXPECT_EQ(fps_to_string_value(c.fps), c.text);
    EXPECT_EQ(fps_from_string(c.text), c.fps);
    EXPECT_EQ(fps_to_int(c.fps), c.number);
  }
  // The whole string has to match: no trimming, no enumerator name, and the last entry ends in a
  // letter O instead of a zero.
  for (std::string_view bad : {" 60", "60 ", "F60", "", "6O"})
    EXPECT_FALSE(fps_from_string(bad)) << bad;

  // The list follows the declaration order of Resolution, because the loop casts the index to the
  // enum. Reordering the enumerators breaks this test.
  const std::string_view res[] = {"480p", "720p", "1080p", "1440p", "2160p", "4320p", "Captured"};
  for (size_t i = 0; i < std::size(res); ++i) {
    EXPECT_EQ(resolution_to_string_value(static_cast<Resolution>(i)), res[i]);
    EXPECT_EQ(resolution_from_string(res[i]), static_cast<Resolution>(i));
  }
  for (std::string_view bad : {"1080P", "R1080p", "captured", " 480p"})
    EXPECT_FALSE(resolution_from_string(bad)) << bad;
  EXPECT_EQ(fps_default(), Fps::F60);
  EXPECT_EQ(resolution_default(), Resolution::R1080p);
}

TEST(DisplayFinder, KeepsIdAndNameAndPrintsEscaped) {
  DisplayFinder f = rendering_window_to_display_finder(sample_window());
  EXPECT_EQ(f, (DisplayFinder{65537, R"(\\.\DISPLAY1)"}));
  EXPECT_NE(f, (DisplayFinder{65538, R"(\\.\DISPLAY1)"}));
  // The debug form escapes backslashes and quotes, so the three backslashes of the name appear as
  // six.
  EXPECT_EQ(debug_text(f), R"(DisplayFinder { id: 65537, name: "\\\\.\\DISPLAY1" })");
  EXPECT_EQ(debug_text(DisplayFinder{0, "a\"b"}), R"(DisplayFinder { id: 0, name: "a\"b" })");
}

// A desktop of two monitors; handles above 32 bits show that only the low bits are the id.
class TwoMonitors final : public platform::MonitorAtPoint {
 public:
  // Both monitors span rows 0 to 1079. Lower bounds are inclusive and upper ones exclusive, so x =
  // -1 belongs to the left monitor and x = 0 to the right one.
  std::optional<uint64_t> monitor_at(int32_t x, int32_t y) override {
    if (y < 0 || y >= 1080) return std::nullopt;
    // The low 32 bits are 0x00010001, which is 65537; the extra high bit has to be ignored for the
    // id to match.
    if (x >= 0 && x < 1920) return 0x1'0001'0001;
    if (x >= -1920 && x < 0) return 0x2'0003'0005;
    return std::nullopt;
  }
};

TEST(RenderingWindowIsMatches, ComparesTheIdOfTheMonitorAtThePoint) {
  TwoMonitors desktop;
  // The slot holds a pointer to this local object, hence the install(nullptr) at the end of the
  // test.
  platform::monitor_at_point().install(&desktop);
  RenderingWindow w;
  w.id = 0x0001'0001;
  EXPECT_TRUE(rendering_window_is_matches(w, {10, 10}));
  EXPECT_FALSE(rendering_window_is_matches(w, {-10, 10}));
  EXPECT_FALSE(rendering_window_is_matches(w, {5000, 10}));
  w.id = 0x0003'0005;
  // The left edge and the last row still belong to the left monitor.
  EXPECT_TRUE(rendering_window_is_matches(w, {-1920, 1079}));
  // A point outside both monitors must not match even an id of 0, so "no monitor" may not be
  // folded into zero.
  w.id = 0;
  EXPECT_FALSE(rendering_window_is_matches(w, {0, 5000}));
  platform::monitor_at_point().install(nullptr);
}

}  // namespace
}  // namespace tova
