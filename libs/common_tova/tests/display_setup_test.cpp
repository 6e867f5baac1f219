/*
 * Tests the JSON forms of transforms, display setups, device types, launch records and immersive
 * assets. Some cases compare exact text, others parse a text and compare the value, and round
 * trips join the two. Rejected input is checked by its full error message, line and column
 * included. A change in the parser's wording or position counting therefore shows up here even
 * when the same inputs are refused.
 */
#include "common_tova/data/display_setup.hpp"

#include <gtest/gtest.h>

#include "common_tova/data/ar_device.hpp"
#include "common_tova/data/launch_records.hpp"

namespace tova {
namespace {

TEST(TransformJson, MissingPartsTakeTheIdentityPose) {
  // A part that is given replaces its default whole, and the absent ones keep zero translation and
  // unit scale.
  auto only_rotation = json::from_text<Transform>(R"({"rotation":[0,0.5,0,1]})");
  ASSERT_TRUE(only_rotation) << only_rotation.error().text();
  EXPECT_EQ(only_rotation->translation, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(only_rotation->rotation, (std::array<float, 4>{0, 0.5f, 0, 1}));
  EXPECT_EQ(only_rotation->scale, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(json::from_text<Transform>("{}").value(), Transform{});
  // A transform may also be written as an array of its parts in order. One element sets the
  // translation, and the rest fall back to the identity as in the object form.
  EXPECT_EQ(json::from_text<Transform>("[[1,2,3]]").value().scale, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(json::to_text(Transform{}),
            R"({"translation":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0]})");
}

TEST(TransformJson, ComponentErrors) {
  // Columns count from 1 and point at where the parser noticed the problem. In the first text the
  // closing bracket of [1,2] is character 14, so that is where the short list is reported. A list
  // that is too long is noticed at its extra number, column 17, and called trailing characters.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"scale":[1,2]})",
       "invalid length 2, expected a sequence of 3 f32 values at line 1 column 14"},
      {R"({"rotation":[1,2,3]})",
       "invalid length 3, expected a sequence of 4 f32 values at line 1 column 19"},
      {R"({"scale":[1,2,3,4]})", "trailing characters at line 1 column 17"},
      {R"({"scale":1})",
       "invalid type: integer `1`, expected a sequence of 3 f32 values at line 1 "
       "column 10"},
      {R"({"scale":[1,2,3],"scale":[1,2,3]})", "duplicate field `scale` at line 1 column 24"},
      {R"(5)", "invalid type: integer `5`, expected struct Transform at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Transform>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

ArSpaceDisplaySetup sample_setup() {
  ArDisplaySetupState state;
  // These values, like the curvature below, are exact in binary, so the round trip can be compared
  // with ==.
  state.transform.translation = {0.5f, -1.0f, 2.0f};
  state.rendering_window.id = 7;
  state.rendering_window.name = "one";
  state.curvature = 0.25f;
  ArSpaceDisplaySetup setup;
  setup.setups["desk"] = {state};
  return setup;
}

TEST(DisplaySetupJson, EmptyAndOneSetupRoundTrip) {
  EXPECT_EQ(json::to_text(ArSpaceDisplaySetup{}, json::Layout::Pretty), "{\n  \"setups\": {}\n}");
  EXPECT_EQ(json::to_text(ArSpaceDisplaySetup{}), R"({"setups":{}})");
  std::string pretty = json::to_text(sample_setup(), json::Layout::Pretty);
  // The numbers sit six levels deep at two spaces each: setups, the name, the list element,
  // transform, translation, then the values.
  EXPECT_NE(pretty.find("\"translation\": [\n            0.5,\n            -1.0,\n"),
            std::string::npos)
      << pretty;
  auto back = json::from_text<ArSpaceDisplaySetup>(pretty);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, sample_setup());
}

TEST(DisplaySetupJson, RepeatedNameKeepsTheLaterListAndShapesAreChecked) {
  // Two "a" keys and one "b" give two entries. A repeated key in the map is accepted, unlike a
  // repeated field of a struct such as "scale" above.
  auto setup = json::from_text<ArSpaceDisplaySetup>(R"({"setups":{"a":[],"a":[],"b":[]}})");
  ASSERT_TRUE(setup) << setup.error().text();
  EXPECT_EQ(setup->setups.size(), 2u);
  EXPECT_EQ(json::from_text<ArSpaceDisplaySetup>(R"({"setups":[]})").error().text(),
            "invalid type: sequence, expected a map at line 1 column 11");
  EXPECT_EQ(json::from_text<ArSpaceDisplaySetup>(R"({"setups":{"a":{}}})").error().text(),
            "invalid type: map, expected a sequence at line 1 column 16");
  // The transform itself is required in a state, even though every part inside it may be left out.
  EXPECT_EQ(json::from_text<ArSpaceDisplaySetup>(R"({"setups":{"a":[{}]}})").error().text(),
            "missing field `transform` at line 1 column 18");
  // A scale of two numbers fails the whole file.
  std::string text = json::to_text(sample_setup());
  // 21 is the length of the text being replaced, from the quote before scale to the closing
  // bracket. The search relies on the compact layout, which has no spaces.
  text.replace(text.find(R"("scale":[1.0,1.0,1.0])"), 21, R"("scale":[1.0,1.0])");
  EXPECT_FALSE(json::from_text<ArSpaceDisplaySetup>(text));
}

TEST(ArDeviceTypeJson, NamesAndRemote) {
  // Plain kinds are written as a bare string, while a remote device becomes an object with one key
  // so that it can carry its text.
  EXPECT_EQ(ar_device_type_to_json_string({ArDeviceType::Kind::XrealOne, ""}), R"("XrealOne")");
  EXPECT_EQ(ar_device_type_to_json_string({ArDeviceType::Kind::RayNeo, ""}), R"("RayNeo")");
  EXPECT_EQ(ar_device_type_to_json_string(ArDeviceType::remote("a\"b")), R"({"Remote":"a\"b"})");
}

TEST(LaunchRecordsJson, CliArgsAndGlassesConfig) {
  // Unset optional values are written as null rather than left out, and empty lists as [].
  EXPECT_EQ(cli_args_stringify(cli_args_default()),
            R"({"monitor":null,"ar_device":null,"fixed_row_column":null,)"
            R"("initial_rendering_monitors":[],"ar_space_display_setup":null,)"
            R"("immersive_assets":[],"use_native_3dof":false})");
  CliArgs args;
  // The pair is written as a two-element array, not as an object with named fields.
  args.fixed_row_column = {{2, 3}};
  args.ar_device = ArDeviceType{ArDeviceType::Kind::Viture, ""};
  args.immersive_assets = {{"n", "p"}};
  std::string text = cli_args_stringify(args).value();
  EXPECT_NE(text.find(R"("fixed_row_column":[2,3])"), std::string::npos);
  EXPECT_NE(text.find(R"("ar_device":"Viture")"), std::string::npos);
  EXPECT_NE(text.find(R"("immersive_assets":[{"name":"n","path":"p"}])"), std::string::npos);

  EXPECT_EQ(glasses_config_to_json_string({}), R"({"viture":null,"enable_camera_callback":false})");
  // The nested values are given by position, and the text below shows which field each one fills.
  GlassesConfig g{VitureConfig{true, false, std::nullopt, true}, true};
  EXPECT_EQ(glasses_config_to_json_string(g),
            R"({"viture":{"enable_6dof":true,"use_raw_imu_mode":false,"sdk_path":null,)"
            R"("enable_stat":true},"enable_camera_callback":true})");
}

TEST(ImmersiveAssetJson, AcceptedAndRejectedTexts) {
  // Fields may come in any order or as a plain array, and unknown ones such as x and y are skipped
  // whatever their type.
  for (std::string_view ok : {R"({"name":"a","path":"b"})", R"({"path":"b","name":"a"})",
                              R"(["a","b"])", R"({"x":1,"name":"a","path":"b","y":[]})"}) {
    auto a = immersive_asset_from_json(ok);
    ASSERT_TRUE(a) << ok << ": " << a.error();
    EXPECT_EQ(*a, (ImmersiveAsset{"a", "b"}));
  }
  // An empty text is reported at column 0, since no character was read. A missing field is noticed
  // at the closing brace: {"name":"a"} has 12 characters, hence column 12.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name":"a"})", "missing field `path` at line 1 column 12"},
      {R"({"name":"a","name":"b","path":"c"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":5,"path":"c"})",
       "invalid type: integer `5`, expected a string at line 1 "
       "column 9"},
      {R"({"name":"a","path":"b"} x)", "trailing characters at line 1 column 25"},
      {R"(["a"])",
       "invalid length 1, expected struct ImmersiveAsset with 2 elements at line 1 "
       "column 5"},
  };
  for (const auto& c : cases) {
    auto a = immersive_asset_from_json(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error(), c.error);
  }
  // Mixes characters that JSON must escape with multi-byte UTF-8 and Windows separators; all of
  // them must survive writing and reading back.
  ImmersiveAsset odd{"q\"b\\s\x01\n\t", "C:\\assets\\\xc3\xa9t\xc3\xa9.glb"};
  EXPECT_EQ(immersive_asset_from_json(immersive_asset_to_json(odd).value()), odd);
}

}  // namespace
}  // namespace tova
