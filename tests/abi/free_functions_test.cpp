// The API's free functions through the dispatchers: argument and result bytes as the UI sees
// them. Calls that read the machine's folders or displays are in system_calls_posix_test.cpp.

#include <gtest/gtest.h>

#include <string>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

// Puts s between double quotes without escaping anything, so the result is valid JSON only for
// text without quotes, backslashes or control characters.
std::string quoted(std::string_view s) {
  std::string out = "\"";  // appended: g++ 12 warns (-Wrestrict, falsely) about `"x" + string`
  return out.append(s).append("\"");
}

// Must describe the same window as the JSON below, because the sync tests convert each into the
// other and compare every byte.
const Bytes kDefaultWindow = rendering_window(0, "", "", 0, 0, 0, 0, 0.0, 60.0f, false);
// The exact text the writer gives: no blanks, keys in the order of the byte form, whole floats
// with a decimal (0.0, 60.0) and enums by name, so resolution tag 2 reads R1080p and fps tag 1
// reads F60.
const std::string kDefaultWindowJson =
    R"({"id":0,"name":"","friendly_name":"","x":0,"y":0,"width":0,"height":0,"scale_factor":0.0,)"
    R"("window_type":{"Display":{"rotation":0.0,"refresh_rate":60.0,"is_primary":false}},)"
    R"("properties":{"enabled":true,"capture_resolution":"R1080p","capture_fps":"F60"}})";

// ImuConfigItem: enabled, sensitivity, invert, offset, no source.
Bytes imu_item(bool enabled, float sensitivity, bool invert, float offset) {
  // Takes 1 + 4 + 1 + 4 + 1 = 11 bytes; the last is the flag of the absent source. With the status
  // byte in front, imu_config_item_default answers 12.
  return cat(
      {{uint8_t(enabled)}, f32_bytes(sensitivity), {uint8_t(invert)}, f32_bytes(offset), kNone});
}

TEST(FreeFunctions, AnswerTheirExactBytes) {
  install_fake_dart();
  const Bytes default_item = imu_item(true, 1.0f, false, 0.0f);
  // Tags are positions, not values: Fps tag 2 means 75 and tag 4 means 120. The string readers
  // accept exact spellings only, so " 60", "060", "120.0" and "1080P" answer none, which is a
  // successful result and not an error.
  const struct {
    int32_t id;
    const char* what;
    // An optional value is one flag byte, followed by the value if the flag is 1; a list is a
    // 32-bit count followed by its items. In the cli_args row with values, flag 1 and the integers
    // 2 and 3 become "fixed_row_column":[2,3], the count 0 becomes an empty list, and the count 1
    // is followed by the two texts of one asset.
    Bytes args;
    // The whole message, status byte included. The all-zero defaults follow from their fields:
    // ar_device_default is three empty texts of 4 bytes, two 16-bit numbers and a 32-bit tag, 12 +
    // 4 + 4 = 20. cli_args_default is four absent options, two empty lists and a flag, 4 + 8 + 1 =
    // 13.
    Bytes result;
  } cases[] = {
      {39, "ar_device_default", {}, ok(zeros(20))},
      {40, "ar_device_remote_device", cat({wire_text("10.0.0.2:7000"), wire_text("Phone")}),
       ok(cat({wire_text("10.0.0.2:7000"), wire_text("Phone"), wire_text("Remote"), u16_bytes(0),
               u16_bytes(0), i32_bytes(7), wire_text("10.0.0.2:7000")}))},
      {41, "Virtual", i32_bytes(0), ok(wire_text(quoted("Virtual")))},
      {41, "Viture is tag 5", i32_bytes(5), ok(wire_text(quoted("Viture")))},
      {41, "RayNeo is tag 6", i32_bytes(6), ok(wire_text(quoted("RayNeo")))},
      {41, "Remote", cat({i32_bytes(7), wire_text("a\"b")}), ok(wire_text(R"({"Remote":"a\"b"})"))},
      {42,
       "ar_device_virtual_device",
       {},
       ok(cat({wire_text("virtual_id"), wire_text("Virtual Device"), wire_text("Virtual"),
               u16_bytes(0), u16_bytes(0), i32_bytes(0)}))},
      {44, "cli_args_default", {}, ok(zeros(13))},
      {45, "cli_args_stringify of the default", zeros(13),
       ok(cat({kSome, wire_text(R"({"monitor":null,"ar_device":null,"fixed_row_column":null,)"
                                R"("initial_rendering_monitors":[],"ar_space_display_setup":null,)"
                                R"("immersive_assets":[],"use_native_3dof":false})")}))},
      {45, "cli_args_stringify with values",
       cat({kNone,
            kSome,
            i32_bytes(2),
            kSome,
            i32_bytes(2),
            i32_bytes(3),
            i32_bytes(0),
            kSome,
            wire_text("desk"),
            i32_bytes(1),
            wire_text("sky"),
            wire_text("C:\\a.png"),
            {0x01}}),
       ok(cat(
           {kSome, wire_text(R"({"monitor":null,"ar_device":"XrealOne","fixed_row_column":[2,3],)"
                             R"("initial_rendering_monitors":[],"ar_space_display_setup":"desk",)"
                             R"("immersive_assets":[{"name":"sky","path":"C:\\a.png"}],)"
                             R"("use_native_3dof":true})")}))},
      {50, "fps_default", {}, {0x00, 0x01, 0x00, 0x00, 0x00}},
      {51, "fps_from_string 120", wire_text("120"), ok(cat({kSome, i32_bytes(4)}))},
      {51, "fps_from_string 30", wire_text("30"), ok(cat({kSome, i32_bytes(0)}))},
      {51, "fps_from_string with a blank", wire_text(" 60"), ok(kNone)},
      {51, "fps_from_string 060", wire_text("060"), ok(kNone)},
      {51, "fps_from_string 120.0", wire_text("120.0"), ok(kNone)},
      {51, "fps_from_string of the JSON name", wire_text("F60"), ok(kNone)},
      {51, "fps_from_string empty", wire_text(""), ok(kNone)},
      {52, "fps_to_int F75", i32_bytes(2), ok(i32_bytes(75))},
      {53, "fps_to_string_value F120", i32_bytes(4), ok(wire_text("120"))},
      {56, "get_record_target", {}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {57,
       "glasses_config_to_json_string of the default",
       {0x00, 0x00},
       ok(wire_text(R"({"viture":null,"enable_camera_callback":false})"))},
      {57, "glasses_config_to_json_string with Viture settings",
       cat({kSome, {0x01, 0x00}, kSome, wire_text("C:\\sdk"), {0x01}, {0x01}}),
       ok(wire_text(R"({"viture":{"enable_6dof":true,"use_raw_imu_mode":false,)"
                    R"("sdk_path":"C:\\sdk","enable_stat":true},"enable_camera_callback":true})"))},
      {58, "has_accessibility_permission", {}, {0x00, 0x01}},
      {59, "immersive_asset_default", {}, ok(zeros(8))},
      {62, "imu_config_default", {}, ok(cat({default_item, default_item, default_item}))},
      {63, "imu_config_item_default", {}, {0x00, 0x01, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0}},
      {64, "imu_filter_type_from_json_string Plain", wire_text(quoted("Plain")), ok(i32_bytes(0))},
      {64, "imu_filter_type_from_json_string Mahony",
       wire_text(R"({"Mahony":{"kp":1.5,"ki":0.25}})"),
       ok(cat({i32_bytes(2), f64_bytes(1.5), f64_bytes(0.25)}))},
      {64, "imu_filter_type_from_json_string FusionAhrs as an array",
       wire_text(R"( {"FusionAhrs":[0.5,2000,10,0.1]} )"),
       ok(cat({i32_bytes(3), f32_bytes(0.5f), f32_bytes(2000.0f), f32_bytes(10.0f),
               f32_bytes(0.1f)}))},
      {65, "imu_filter_type_to_json_string Madgwick", cat({i32_bytes(1), f64_bytes(0.5)}),
       ok(wire_text(R"({"Madgwick":{"beta":0.5}})"))},
      {65, "imu_filter_type_to_json_string FusionAhrs",
       cat({i32_bytes(3), f32_bytes(0.5f), f32_bytes(2000.0f), f32_bytes(10.0f), f32_bytes(0.1f)}),
       ok(wire_text(R"({"FusionAhrs":{"gain":0.5,"gyroscope_range":2000.0,)"
                    R"("acceleration_rejection":10.0,"magnetic_rejection":0.1}})"))},
      {68, "rendering_window_default", {}, ok(kDefaultWindow)},
      {71,
       "rendering_window_properties_default",
       {},
       {0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {72, "rendering_window_to_display_finder",
       rendering_window(7, "\\\\.\\DISPLAY2", "Side", -1920, 0, 1920, 1080, 1.25, 59.94f, false),
       ok(cat({u32_bytes(7), wire_text("\\\\.\\DISPLAY2")}))},
      {73, "rendering_window_type_default", {}, ok(default_window_type())},
      {74, "request_accessibility_permission", {}, {0x00, 0x01}},
      {75, "resolution_default", {}, {0x00, 0x02, 0x00, 0x00, 0x00}},
      {76, "resolution_from_string Captured", wire_text("Captured"),
       ok(cat({kSome, i32_bytes(6)}))},
      {76, "resolution_from_string 1080p", wire_text("1080p"), ok(cat({kSome, i32_bytes(2)}))},
      {76, "resolution_from_string 1080P", wire_text("1080P"), ok(kNone)},
      {77, "resolution_to_string_value R4320p", i32_bytes(5), ok(wire_text("4320p"))},
      {81, "vigem_xbox_gamepad_state_default", {}, ok(zeros(12))},
  };
  // The filter rows show that the JSON reader takes blanks around the text and a struct written as
  // an array in field order. The writer gives floats in their shortest form, so the 32-bit 0.1 is
  // written as 0.1 and not with the digits of its double value.
  for (const auto& c : cases) {
    // A call that never answers comes back as the single byte EE, which matches no row, so it
    // fails here with its name instead of stopping the loop.
    EXPECT_EQ(call_and_wait(c.id, c.args), c.result) << c.id << " " << c.what;
  }
}

TEST(FreeFunctions, ReportBadArgumentsAsPanickedCalls) {
  install_fake_dart();
  // The tags used are the first ones past the valid range: Fps 4, Resolution 6 and ArDeviceType 7
  // are accepted in the table above, while 5, 7 and 8 are not. A negative tag is reported with its
  // sign, not as a large unsigned number.
  const struct {
    int32_t id;
    const char* what;
    Bytes args;
    std::string text;  // the whole report, or for the filter reads the reader's part of it
  } cases[] = {
      {52, "Fps tag out of range", i32_bytes(5),
       "internal error: entered unreachable code: Invalid variant for Fps: 5"},
      {77, "Resolution tag out of range", i32_bytes(7),
       "internal error: entered unreachable code: Invalid variant for Resolution: 7"},
      {53, "negative Fps tag", i32_bytes(-1),
       "internal error: entered unreachable code: Invalid variant for Fps: -1"},
      {41, "ArDeviceType tag out of range", i32_bytes(8), "not implemented: "},
      {64, "imu_filter_type_from_json_string of no JSON", wire_text("not json"),
       "expected value at line 1 column 1"},
      {64, "imu_filter_type_from_json_string of an unknown filter", wire_text(quoted("Kalman")),
       "unknown variant `Kalman`, expected one of `Plain`, `Madgwick`, `Mahony`, `FusionAhrs` at "
       "line 1 column 8"},
      {64, "imu_filter_type_from_json_string of a bare Madgwick", wire_text(quoted("Madgwick")),
       "invalid type: unit variant, expected struct variant"},
      {39, "a constructor with a byte too many", {0x00}, ""},
  };
  for (const auto& c : cases) {
    // A port of its own for each row, so that the silence check at the end sees only this row's
    // messages.
    int64_t port = new_port();
    call_primary(c.id, port, c.args);
    auto message = next_message(port);
    ASSERT_TRUE(message) << c.what;
    ASSERT_EQ((*message)[0], 3) << c.what;
    std::string text = message_text(*message);
    // For the filter reads the reader's message is only part of the report, so it is searched for.
    // Its column counts from 1: "Kalman" with its quotes is 8 characters long, hence column 8. A
    // row with an empty text checks the status byte alone.
    if (c.id == 64) {
      EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
    } else if (!c.text.empty()) {
      EXPECT_EQ(text, c.text) << c.what;
    }
    EXPECT_TRUE(stays_silent(port, std::chrono::milliseconds(20))) << c.what;
  }
}

TEST(SyncConversions, AnswerAtOnceWithTheirResults) {
  // A raw string, so the backslashes are JSON escapes: decoded, the name has plain quotes and the
  // path single backslashes, as in the bytes below. One pair serves both directions, calls 60 and
  // 61.
  const std::string asset_json = R"({"name":"Sky \"dome\"","path":"C:\\assets\\sky.hdr"})";
  const Bytes asset = cat({wire_text("Sky \"dome\""), wire_text("C:\\assets\\sky.hdr")});
  // Keys may come in either order, but the bytes always have the name first. For a window, JSON
  // that cannot be read and JSON without its properties both answer none.
  const struct {
    int32_t id;
    const char* what;
    Bytes args;
    // The picked window shows the other form of the window type: tag 1 and one flag, 4 + 1 = 5
    // bytes, where Display takes a tag, two floats and a flag, 13 bytes. The fields behind it
    // therefore start at a different offset.
    Bytes result;
  } cases[] = {
      {60, "immersive_asset_from_json", wire_text(asset_json), ok(asset)},
      {60, "immersive_asset_from_json, keys reversed", wire_text(R"({"path":"p","name":"n"})"),
       ok(cat({wire_text("n"), wire_text("p")}))},
      {61, "immersive_asset_to_json", asset, ok(wire_text(asset_json))},
      {67, "rendering_window_decode_from_json", wire_text(kDefaultWindowJson),
       ok(cat({kSome, kDefaultWindow}))},
      {67, "rendering_window_decode_from_json of no JSON", wire_text("not json"), ok(kNone)},
      {67, "rendering_window_decode_from_json without properties",
       wire_text(R"({"id":0,"name":"","friendly_name":"","x":0,"y":0,"width":0,"height":0,)"
                 R"("scale_factor":0.0,"window_type":{"Display":[0.0,60.0,false]}})"),
       ok(kNone)},
      {69, "rendering_window_encode_to_json", kDefaultWindow, ok(wire_text(kDefaultWindowJson))},
      {69, "rendering_window_encode_to_json of a picked window",
       cat({u32_bytes(9),
            wire_text("w"),
            wire_text(""),
            i32_bytes(-5),
            i32_bytes(6),
            u32_bytes(640),
            u32_bytes(480),
            f64_bytes(1e16),
            i32_bytes(1),
            {0x01},
            {0x00},
            i32_bytes(6),
            i32_bytes(4)}),
       ok(wire_text(R"({"id":9,"name":"w","friendly_name":"","x":-5,"y":6,"width":640,)"
                    R"("height":480,"scale_factor":1e+16,"window_type":{"PickedTarget":)"
                    R"({"is_window":true}},"properties":{"enabled":false,)"
                    R"("capture_resolution":"Captured","capture_fps":"F120"}})"))},
  };
  // Taken before the loop, because the count covers earlier tests too and only the difference
  // matters.
  int before = posted_count();
  for (const auto& c : cases) EXPECT_EQ(call_sync(c.id, c.args), c.result) << c.what;
  EXPECT_EQ(posted_count(), before);  // a sync call posts nothing
}

TEST(SyncConversions, AnswerTheReaderFailureOnlyForTheAsset) {
  Bytes asset = call_sync(60, wire_text("not json"));
  ASSERT_FALSE(asset.empty());
  // Status 1 is an error the function itself answers; status 3, used in the next test, means that
  // the call panicked.
  EXPECT_EQ(asset[0], 1);
  // The reader takes the n for the start of null and fails at the second letter, hence column 2.
  EXPECT_EQ(message_text(asset), "expected ident at line 1 column 2");

  Bytes missing = call_sync(60, wire_text(R"({"name":"n"})"));
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(missing[0], 1);
  // The text is 12 characters long. Only at its closing brace is it certain that no path follows,
  // so that is the column reported.
  EXPECT_EQ(message_text(missing), "missing field `path` at line 1 column 12");

  // The same text that gives the asset an error gives the window a successful none, so a caller
  // cannot learn the reason from call 67.
  EXPECT_EQ(call_sync(67, wire_text("not json")), ok(kNone));
}

TEST(SyncConversions, ReturnPanickedCallsForBadArguments) {
  // In the first row "{}" alone would be a status 1 answer for its missing fields. Status 3 shows
  // that the end of the arguments is checked before the JSON is read. In the third, C3 opens a
  // two-byte character that 28 cannot complete. In the last, the 16 zero bytes are x, y, width and
  // height.
  const struct {
    int32_t id;
    const char* what;
    Bytes args;
  } cases[] = {
      {60, "a byte too many", cat({wire_text("{}"), {0x00}})},
      {61, "the path missing", wire_text("name")},
      {67, "text that is not UTF-8", cat({i32_bytes(2), {0xC3, 0x28}})},
      {69, "an Fps tag out of range",
       cat({u32_bytes(0),
            wire_text(""),
            wire_text(""),
            zeros(16),
            f64_bytes(1.0),
            default_window_type(),
            {0x01},
            i32_bytes(2),
            i32_bytes(9)})},
  };
  for (const auto& c : cases) {
    Bytes message = call_sync(c.id, c.args);
    ASSERT_FALSE(message.empty()) << c.what;
    EXPECT_EQ(message[0], 3) << c.what;
  }
  // Index 3 is the Fps row, so a row added before it has to move this index.
  Bytes fps = call_sync(69, cases[3].args);
  EXPECT_EQ(message_text(fps),
            "internal error: entered unreachable code: Invalid variant for Fps: 9");
}

TEST(SyncConversions, RoundTripTheDefaultWindow) {
  // Needed for call 68, which answers on a port; the two sync calls after it return their bytes
  // directly.
  install_fake_dart();
  Bytes window = call_and_wait(68, {});
  // A missing answer comes back as EE and also stops the test here, before the bytes are used as
  // arguments.
  ASSERT_EQ(window[0], 0);
  // Without its status byte a result has the same form as an argument, so each answer can be
  // passed straight to the next call.
  Bytes json = call_sync(69, Bytes(window.begin() + 1, window.end()));
  ASSERT_EQ(json[0], 0);
  Bytes back = call_sync(67, Bytes(json.begin() + 1, json.end()));
  // Call 67 wraps the window in an optional, so the flag 1 comes before the same bytes that call
  // 68 gave.
  EXPECT_EQ(back, ok(cat({kSome, Bytes(window.begin() + 1, window.end())})));
}

}  // namespace
}  // namespace fake_ui
