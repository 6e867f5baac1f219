// The JSON lines of the companion link: every server message as written, client messages as read,
// with the texts of the rejections.

#include "api/services/socket_service_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace skyloom::api {
namespace {

// Compares the codec of the companion messages with fixed JSON texts. Small builders wrap a
// variant in its message type, and tables pair the message with its text, so one loop can check a
// whole direction. The writer's output is compared character by character; the reader's result is
// compared as a value, or as the full error text with its position. A last test joins both
// directions by reading back what the companions' writer produces.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ServerMessage server(auto value) { return ServerMessage{std::move(value)}; }
ClientMessage client(auto value) { return ClientMessage{std::move(value)}; }
// Adds the two layers around an event, as in the JSON, where the event's object is the value of
// the GlassesFusionEvent key.
ClientMessage fusion(auto value) {
  return ClientMessage{ClientMessage::GlassesFusionEvent{FusionEvent{std::move(value)}}};
}

// Fields other than id and name keep their defaults, so two calls give equal windows and can serve
// as input and expectation.
tova::RenderingWindow sample_window() {
  tova::RenderingWindow w;
  w.id = 3;
  w.name = "D";
  return w;
}
// Made by the window type's own encoder, so the rows that use it test the wrapping around a window
// and not its field layout.
const std::string kSampleWindowJson = tova::rendering_window_encode_to_json(sample_window());

TEST(ServerMessageJson, WritesEveryVariant) {
  // The landmark covers two float edge cases: negative zero keeps its sign as -0.0, and 1e-7 is
  // written with an exponent.
  HandData hand{0.5f, {{1.0f, 2.5f, -0.0f, 1e-7f}}, 640, 480, true};
  // Five of the six fields stay unset and must appear as null; leaving their keys out would be a
  // different text.
  GlassesSettingsUpdate only_pause;
  only_pause.pause_3dof = true;
  // roll_sensitivity is set, but to NaN, which JSON cannot express: it comes out as null, just
  // like an unset field.
  GlassesSettingsUpdate all{90.0f, false, 1.0f, 2.0f, 3.0f, kNaN};
  const struct {
    ServerMessage message;
    std::string json;
  } cases[] = {
      {server(ServerMessage::Ping{}), R"("Ping")"},
      {server(ServerMessage::Pong{}), R"("Pong")"},
      {server(ServerMessage::Exit{}), R"("Exit")"},
      {server(ServerMessage::MoveMouseToArSpace{}), R"("MoveMouseToArSpace")"},
      {server(ServerMessage::Activate{sample_window()}),
       R"({"Activate":)" + kSampleWindowJson + "}"},
      {server(ServerMessage::Deactivate{sample_window()}),
       R"({"Deactivate":)" + kSampleWindowJson + "}"},
      {server(ServerMessage::ShowPopup{"say \"hi\"\n"}), R"({"ShowPopup":"say \"hi\"\n"})"},
      {server(ServerMessage::StartCalibration{}), R"("StartCalibration")"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::StartCalibration{}}}),
       R"({"GlassesCommand":"StartCalibration"})"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::StopCalibration{}}}),
       R"({"GlassesCommand":"StopCalibration"})"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::ResetCalibration{}}}),
       R"({"GlassesCommand":"ResetCalibration"})"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::Shutdown{}}}),
       R"({"GlassesCommand":"Shutdown"})"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::Recenter{}}}),
       R"({"GlassesCommand":"Recenter"})"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::ResetPose{}}}),
       R"({"GlassesCommand":{"ResetPose":null}})"},
      {server(ServerMessage::GlassesCommand{
           {GlassesCommand::ResetPose{std::array<float, 7>{1, 2, 3, 4, 5, 6, 0.25f}}}}),
       R"({"GlassesCommand":{"ResetPose":[1.0,2.0,3.0,4.0,5.0,6.0,0.25]}})"},
      {server(ServerMessage::GlassesCommand{{GlassesCommand::SetImuFilter{{ImuFilterPlain{}}}}}),
       R"({"GlassesCommand":{"SetImuFilter":"Plain"}})"},
      {server(ServerMessage::GlassesCommand{
           {GlassesCommand::SetImuFilter{{ImuFilterMahony{0.5, 1e16}}}}}),
       R"({"GlassesCommand":{"SetImuFilter":{"Mahony":{"kp":0.5,"ki":1e+16}}}})"},
      {server(ServerMessage::ReloadImuConfig{}), R"("ReloadImuConfig")"},
      {server(ServerMessage::HotKeyAction{HotKeyAction::TogglePause3dof}),
       R"({"HotKeyAction":"TogglePause3dof"})"},
      {server(ServerMessage::HotKeyAction{HotKeyAction::BackToArSpace}),
       R"({"HotKeyAction":"BackToArSpace"})"},
      {server(ServerMessage::HandData{}), R"({"HandData":[]})"},
      {server(ServerMessage::HandData{{hand, HandData{}}}),
       R"({"HandData":[{"score":0.5,"landmarks":[{"x":1.0,"y":2.5,"z":-0.0,"visibility":1e-7}],)"
       R"("image_width":640,"image_height":480,"is_left_hand":true},)"
       R"({"score":0.0,"landmarks":[],"image_width":0,"image_height":0,"is_left_hand":false}]})"},
      {server(ServerMessage::CameraMoveInput{1.0f, kNaN, -0.0f}),
       R"({"CameraMoveInput":[1.0,null,-0.0]})"},
      {server(ServerMessage::CameraMoveInput{kInf, 1e13f, 3.4028235e38f}),
       R"({"CameraMoveInput":[null,1e+13,3.4028235e+38]})"},
      {server(ServerMessage::ZoomOutCamera{}), R"("ZoomOutCamera")"},
      {server(ServerMessage::SyncDisplayPositions{}), R"("SyncDisplayPositions")"},
      {server(ServerMessage::UpdateGlassesSettings{only_pause}),
       R"({"UpdateGlassesSettings":{"camera_fov":null,"pause_3dof":true,"glasses_sensitivity":null,)"
       R"("yaw_sensitivity":null,"pitch_sensitivity":null,"roll_sensitivity":null}})"},
      {server(ServerMessage::UpdateGlassesSettings{all}),
       R"({"UpdateGlassesSettings":{"camera_fov":90.0,"pause_3dof":false,"glasses_sensitivity":1.0,)"
       R"("yaw_sensitivity":2.0,"pitch_sensitivity":3.0,"roll_sensitivity":null}})"},
      {server(ServerMessage::SyncGlassesSettings{}), R"("SyncGlassesSettings")"},
      {server(ServerMessage::KeyboardInput{"a", false}), R"({"KeyboardInput":["a",false]})"},
      {server(ServerMessage::KeyboardInput{"\x01\xc3\xa9/", true}), R"({"KeyboardInput":["\u0001)"
                                                                    "\xc3\xa9"
                                                                    R"(/",true]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_message_to_json(c.message), c.json) << c.json;
  // A non-empty buffer shows that the function appends and neither clears nor separates.
  std::string buffer = "x";
  append_server_message_json(buffer, server(ServerMessage::Ping{}));
  EXPECT_EQ(buffer, "x\"Ping\"");
}

TEST(ClientMessageJson, ReadsEveryVariantInItsForms) {
  // One value for three rows: the reader has to reach it from named fields with an unknown key,
  // from another field order and from a plain array.
  GlassesSettingsState settings{90.0f, false, 1.0f, 1.0f, 1.0f, 1.0f};
  // Has no braces of its own, so that a row can put a further key behind it. Its whole numbers
  // also show that 90 is read as the float 90.0.
  const std::string settings_json =
      R"("camera_fov":90,"pause_3dof":false,"glasses_sensitivity":1,"yaw_sensitivity":1,)"
      R"("pitch_sensitivity":1,"roll_sensitivity":1)";
  const struct {
    std::string json;
    ClientMessage message;
  } cases[] = {
      {R"("Ping")", client(ClientMessage::Ping{})},
      {R"({"Ping":null})", client(ClientMessage::Ping{})},
      {" \t{\"Ping\" : null} \r", client(ClientMessage::Ping{})},
      {R"("Pong")", client(ClientMessage::Pong{})},
      {R"("Connected")", client(ClientMessage::Connected{})},
      {R"({"Disconnected":null})", client(ClientMessage::Disconnected{})},
      {R"({"AddDisplay":[1,2]})", client(ClientMessage::AddDisplay{1.0f, 2.0f})},
      {R"({"AddDisplay":[1.5e1,-2.25]})", client(ClientMessage::AddDisplay{15.0f, -2.25f})},
      {R"({"AddDisplay":[1e39,0.1]})", client(ClientMessage::AddDisplay{kInf, 0.1f})},
      {R"("RemoveAllDisplays")", client(ClientMessage::RemoveAllDisplays{})},
      {R"({"RemoveDisplay":)" + kSampleWindowJson + "}",
       client(ClientMessage::RemoveDisplay{sample_window()})},
      {R"({"CopyDisplay":)" + kSampleWindowJson + "}",
       client(ClientMessage::CopyDisplay{sample_window()})},
      {R"("BringAppToCurrentDisplay")", client(ClientMessage::BringAppToCurrentDisplay{})},
      {R"("CalibrationStarted")", client(ClientMessage::CalibrationStarted{})},
      {R"("CalibrationComplete")", client(ClientMessage::CalibrationComplete{})},
      {R"({"GlassesFusionEvent":{"CalibrationProgress":0.5}})",
       fusion(FusionEvent::CalibrationProgress{0.5f})},
      {R"({"GlassesFusionEvent":{"CalibrationStarted":true}})",
       fusion(FusionEvent::CalibrationStarted{true})},
      {R"({"GlassesFusionEvent":{"Calibrated":false}})", fusion(FusionEvent::Calibrated{false})},
      {R"({"GlassesFusionEvent":{"GlassConnected":"X\u00e9"}})",
       fusion(FusionEvent::GlassConnected{"X\xc3\xa9"})},
      {R"({"GlassesFusionEvent":{"GlassDisconnected":""}})",
       fusion(FusionEvent::GlassDisconnected{""})},
      {R"({"GlassesFusionEvent":{"UpdateImu":[[1,2,3,4],null]}})",
       fusion(FusionEvent::UpdateImu{{1, 2, 3, 4}, std::nullopt})},
      {R"({"GlassesFusionEvent":{"UpdateImu":[[1,2,3,4],[0.5,6,7]]}})",
       fusion(FusionEvent::UpdateImu{{1, 2, 3, 4}, std::array<float, 3>{0.5f, 6, 7}})},
      {R"({"GlassesFusionEvent":{"VitureStatReport":[true,null]}})",
       fusion(FusionEvent::VitureStatReport{true, std::nullopt})},
      {R"({"GlassesFusionEvent":{"VitureStatReport":[false,"ok"]}})",
       fusion(FusionEvent::VitureStatReport{false, "ok"})},
      {R"({"GlassesFusionEvent":{"Error":"e"}})", fusion(FusionEvent::Error{"e"})},
      {R"({"GlassesSettingsChanged":{)" + settings_json + R"(,"extra":[1,{"a":[]}]}})",
       client(ClientMessage::GlassesSettingsChanged{settings})},
      {R"({"GlassesSettingsChanged":{"roll_sensitivity":1,"camera_fov":90,"pause_3dof":false,)"
       R"("glasses_sensitivity":1,"yaw_sensitivity":1,"pitch_sensitivity":1}})",
       client(ClientMessage::GlassesSettingsChanged{settings})},
      {R"({"GlassesSettingsChanged":[90,false,1,1,1,1]})",
       client(ClientMessage::GlassesSettingsChanged{settings})},
  };
  for (const auto& c : cases) {
    // Unit variants are accepted as a bare name or as an object with null, with white space around
    // the tokens. A number too large for a float but not for a double, 1e39, is read as infinity;
    // 1e400 exceeds a double and stands among the rejections.
    auto read = client_message_from_json(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error().text();
    // Compares by value, so a row must not contain NaN, which is unequal to itself.
    EXPECT_EQ(*read, c.message) << c.json;
  }
}

TEST(ClientMessageJson, RejectsWithTheReadersDescription) {
  // Both name lists are part of the error text, order and backquotes included, so they have to
  // follow the reader's lists exactly.
  const std::string names13 =
      "`Ping`, `Pong`, `Connected`, `Disconnected`, `AddDisplay`, `RemoveAllDisplays`, "
      "`RemoveDisplay`, `CopyDisplay`, `BringAppToCurrentDisplay`, `CalibrationStarted`, "
      "`CalibrationComplete`, `GlassesFusionEvent`, `GlassesSettingsChanged`";
  const std::string names8 =
      "`CalibrationProgress`, `CalibrationStarted`, `Calibrated`, `GlassConnected`, "
      "`GlassDisconnected`, `UpdateImu`, `VitureStatReport`, `Error`";
  // Holds five fields without camera_fov. With a null camera_fov put in front the row expects a
  // type error; without it, a missing field: null does not count as absent.
  const std::string settings_but_fov =
      R"("pause_3dof":false,"glasses_sensitivity":1,"yaw_sensitivity":1,)"
      R"("pitch_sensitivity":1,"roll_sensitivity":1)";
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"("ping")", "unknown variant `ping`, expected one of " + names13 + " at line 1 column 6"},
      {R"({"Ping":{}})", "invalid type: map, expected unit at line 1 column 9"},
      {R"({"Ping":null,"Pong":null})", "expected value at line 1 column 13"},
      {R"("AddDisplay")", "invalid type: unit variant, expected tuple variant at line 1 column 12"},
      {R"({"AddDisplay":[1]})",
       "invalid length 1, expected tuple variant ClientMessage::AddDisplay with 2 elements at line "
       "1 column 17"},
      {R"({"AddDisplay":[1,2,3]})", "trailing characters at line 1 column 20"},
      {R"({"AddDisplay":{"first":1,"second":2}})",
       "invalid type: map, expected tuple variant ClientMessage::AddDisplay at line 1 column 15"},
      {R"({"AddDisplay":[null,2]})", "invalid type: null, expected f32 at line 1 column 19"},
      {R"({"AddDisplay":["1",2]})", "invalid type: string \"1\", expected f32 at line 1 column 18"},
      {R"({"AddDisplay":[1e400,2]})", "number out of range at line 1 column 20"},
      {R"({"GlassesFusionEvent":"Error"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 29"},
      {R"({"GlassesFusionEvent":"Calibrated"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 34"},
      {R"({"GlassesFusionEvent":{"Nope":1}})",
       "unknown variant `Nope`, expected one of " + names8 + " at line 1 column 29"},
      {R"({"GlassesFusionEvent":{"UpdateImu":[[1,2,3,4]]}})",
       "invalid length 1, expected tuple variant FusionEvent::UpdateImu with 2 elements at line 1 "
       "column 46"},
      {R"({"GlassesFusionEvent":{"UpdateImu":[[1,2,3],null]}})",
       "invalid length 3, expected an array of length 4 at line 1 column 43"},
      {R"({"GlassesFusionEvent":{"UpdateImu":[[1,2,3,4],[1,2]]}})",
       "invalid length 2, expected an array of length 3 at line 1 column 51"},
      {R"({"GlassesFusionEvent":{"VitureStatReport":[true]}})",
       "invalid length 1, expected tuple variant FusionEvent::VitureStatReport with 2 elements at "
       "line 1 column 48"},
      {R"({"GlassesFusionEvent":{"Calibrated":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 37"},
      {R"({"GlassesSettingsChanged":{"camera_fov":null,)" + settings_but_fov + "}}",
       "invalid type: null, expected f32 at line 1 column 44"},
      {R"({"GlassesSettingsChanged":{)" + settings_but_fov + "}}",
       "missing field `camera_fov` at line 1 column 133"},
      {R"({"GlassesSettingsChanged":{"camera_fov":1,"camera_fov":1}})",
       "duplicate field `camera_fov` at line 1 column 54"},
      {R"({"GlassesSettingsChanged":[90,false,1,1,1]})",
       "invalid length 5, expected struct GlassesSettingsState with 6 elements at line 1 column "
       "42"},
      {R"({"GlassesSettingsChanged":[90,false,1,1,1,1,1]})",
       "trailing characters at line 1 column 45"},
      {R"({"Pong":null} x)", "trailing characters at line 1 column 15"},
      {R"({"Pong":null)", "EOF while parsing an object at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"Ping\xff\"", "invalid unicode code point at line 1 column 6"},
  };
  // Columns count from 1 and give the character the reader had reached: for "ping" with its quotes
  // that is the closing quote, 6; in {"AddDisplay":[1,2,3]} it is the surplus 3 in column 20;
  // empty input gives 0.
  for (const auto& c : cases) {
    auto read = client_message_from_json(c.json);
    ASSERT_FALSE(read) << c.json;
    // Length errors differ by direction: too few elements are reported as an invalid length at the
    // closing bracket, too many as trailing characters at the first surplus element. An object
    // with a second variant key fails at the comma, column 13 in the row with Ping and Pong, as a
    // message holds exactly one.
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
}

TEST(ClientMessageJson, NestingLimitCountsReadValuesOnly) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Under an unknown key any depth is passed over.
  std::string deep_skipped = R"({"GlassesSettingsChanged":{"x":)" + nested(100000) +
                             R"(,"camera_fov":1,"pause_3dof":false,"glasses_sensitivity":1,)"
                             R"("yaw_sensitivity":1,"pitch_sensitivity":1,"roll_sensitivity":1}})";
  // The message and the settings take two levels, and x adds 100000 more; a limit that counted
  // skipped values would refuse this.
  EXPECT_TRUE(client_message_from_json(deep_skipped));
  // Read values: the message's object is level 1, the RenderingWindow level 2, ... a window
  // field given as deeply nested arrays reaches the 128th level.
  std::string too_deep = R"({"RemoveDisplay":{"name":)" + nested(126) + "}}";
  // 126 arrays inside two objects make exactly 128 levels. The name must be a string, so the type
  // error has to win over the limit.
  auto read = client_message_from_json(too_deep);
  ASSERT_FALSE(read);
  // Compares message and not text(), so the position is left open here and in the checks below.
  EXPECT_EQ(read.error().message, "invalid type: sequence, expected a string");
  // The same depth without the closing brackets. Either a type error or an early end would do; the
  // check rules out just the depth error.
  std::string at_limit = R"({"RemoveDisplay":{"name":)" + std::string(126, '[');
  read = client_message_from_json(at_limit);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message, "recursion limit exceeded");
  // 130 arrays in two objects would pass 128 levels, yet the expected error is about the type: the
  // value is refused at its first bracket, before its depth matters.
  read = client_message_from_json(R"({"GlassesSettingsChanged":{"camera_fov":)" +
                                  std::string(130, '['));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: sequence, expected f32");
}

TEST(ClientMessageJson, WriterForCompanionsReadsBack) {
  const ClientMessage messages[] = {
      client(ClientMessage::Ping{}),
      client(ClientMessage::AddDisplay{1.5f, -2.0f}),
      client(ClientMessage::CopyDisplay{sample_window()}),
      fusion(FusionEvent::UpdateImu{{0.1f, 0.2f, 0.3f, 0.9f}, std::array<float, 3>{1, 2, 3}}),
      fusion(FusionEvent::VitureStatReport{true, "s"}),
      client(ClientMessage::GlassesSettingsChanged{{1, true, 2, 3, 4, 5}}),
  };
  for (const auto& m : messages) {
    // Goes through the writer meant for companions. Reading its text back must give an equal
    // message, so a float such as 0.1f needs enough digits to return to the same value.
    std::string text = json::to_text(m);
    auto back = client_message_from_json(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, m) << text;
  }
  // A round trip would not notice a changed spelling, so one text is pinned: an absent optional is
  // null and whole floats carry .0.
  EXPECT_EQ(json::to_text(fusion(FusionEvent::UpdateImu{{1, 2, 3, 4}, std::nullopt})),
            R"({"GlassesFusionEvent":{"UpdateImu":[[1.0,2.0,3.0,4.0],null]}})");
}

}  // namespace
}  // namespace skyloom::api
