// The byte form of the services' types both ways, the failures of malformed bytes in their order,
// and the items of the two service streams.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/codec_api.hpp"
#include "api/codec_services.hpp"
#include "api/service_sinks.hpp"
#include "platform/error.hpp"
#include "post_recorder.hpp"
#include "wire_bytes.hpp"

namespace skyloom::bridge {
namespace {

using namespace testing_support;
using api::ClientMessage;
using api::FusionEvent;
using api::GlassesCommand;
using api::ServerMessage;

// Takes the left side by value, so a temporary from hex() is extended in place and the constants
// on the right, such as kWindow, stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Members not set here keep their defaults, which kWindow spells out too, so a changed default
// breaks the byte tables. The values differ on purpose of the check: x is -1 and shows as ff ff ff
// ff, while width 2 and height 3 would expose swapped fields.
tova::RenderingWindow sample_window() {
  tova::RenderingWindow w;
  w.id = 7;
  w.name = "D";
  w.x = -1;
  w.width = 2;
  w.height = 3;
  w.scale_factor = 1.0;
  w.window_type.value = tova::RenderingWindowPickedTarget{true};
  return w;
}

// The window's own bytes, as the data-model codec writes them.
const Bytes kWindow = hex(
    "07 00 00 00  01 00 00 00 44  00 00 00 00  ff ff ff ff  00 00 00 00  02 00 00 00  03 00 00 00"
    "00 00 00 00 00 00 f0 3f  01 00 00 00 01  01 02 00 00 00 01 00 00 00");

// Compares each direction with fixed bytes instead of feeding the encoder's output to the decoder,
// so the same mistake on both sides cannot cancel out. T needs operator==, which rules out values
// holding a NaN, as a NaN is unequal to itself; those are compared as bytes further down.
template <class T>
void expect_both_ways(const T& value, const Bytes& bytes, const std::string& name) {
  EXPECT_EQ(encoded(value), bytes) << name;
  EXPECT_EQ(decoded<T>(bytes), value) << name;
}

// Checks the shared window bytes on their own. If this fails too, a failing Activate, Deactivate,
// RemoveDisplay or CopyDisplay row is due to the window and not to the message's tag.
TEST(ServiceCodec, WritesTheSampleWindowAsTheDataModelDoes) {
  EXPECT_EQ(encoded(sample_window()), kWindow);
}

TEST(ServiceCodec, RoundTripsServerMessages) {
  // In its row the bytes run: tag 0b, one hand, 0.5 as 00 00 00 3f, one landmark, that landmark's
  // four floats, 640 as 80 02 00 00, 480 as e0 01 00 00, and one byte for the bool. Landmarks have
  // a count in front, but the four floats of one do not.
  api::HandData hand{0.5f, {{1.0f, 2.0f, 3.0f, 4.0f}}, 640, 480, true};
  // One present field among absent ones shows where its flag sits: the bytes after the tag are 00,
  // then 01 01 for present and true, then four more 00.
  api::GlassesSettingsUpdate only_pause;
  only_pause.pause_3dof = true;
  // The false is deliberate: a present false is written as 01 00, while an absent field is a
  // single 00. With all six present that gives 5 + 2 + 4 * 5 = 27 bytes behind the tag.
  api::GlassesSettingsUpdate all{1.0f, false, 2.0f, 3.0f, 4.0f, 5.0f};
  // A nested choice writes its own tag behind the outer one: Recenter is 08 for the command
  // message and then 04 for the command. ResetPose adds a presence flag, and behind a set flag the
  // count 7 and seven floats.
  const struct {
    const char* name;
    ServerMessage message;
    Bytes bytes;
  } cases[] = {
      {"Ping", {ServerMessage::Ping{}}, hex("00 00 00 00")},
      {"MoveMouseToArSpace", {ServerMessage::MoveMouseToArSpace{}}, hex("03 00 00 00")},
      {"Activate", {ServerMessage::Activate{sample_window()}}, hex("04 00 00 00") + kWindow},
      {"Deactivate", {ServerMessage::Deactivate{sample_window()}}, hex("05 00 00 00") + kWindow},
      {"ShowPopup", {ServerMessage::ShowPopup{"hi"}}, hex("06 00 00 00 02 00 00 00 68 69")},
      {"Recenter",
       {ServerMessage::GlassesCommand{{GlassesCommand::Recenter{}}}},
       hex("08 00 00 00 04 00 00 00")},
      {"ResetPose none",
       {ServerMessage::GlassesCommand{{GlassesCommand::ResetPose{}}}},
       hex("08 00 00 00 05 00 00 00 00")},
      {"ResetPose",
       {ServerMessage::GlassesCommand{
           {GlassesCommand::ResetPose{{{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f}}}}}},
       hex("08 00 00 00 05 00 00 00 01 07 00 00 00 00 00 80 3f 00 00 00 00 00 00 00 00"
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 40")},
      {"SetImuFilter Mahony",
       {ServerMessage::GlassesCommand{
           {GlassesCommand::SetImuFilter{{api::ImuFilterMahony{1.0, 2.0}}}}}},
       hex("08 00 00 00 06 00 00 00 02 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 00 40")},
      {"ReloadImuConfig", {ServerMessage::ReloadImuConfig{}}, hex("09 00 00 00")},
      {"HotKeyAction",
       {ServerMessage::HotKeyAction{api::HotKeyAction::TogglePause3dof}},
       hex("0a 00 00 00 03 00 00 00")},
      {"HandData",
       {ServerMessage::HandData{{hand}}},
       hex("0b 00 00 00 01 00 00 00 00 00 00 3f 01 00 00 00 00 00 80 3f 00 00 00 40 00 00 40 40"
           "00 00 80 40 80 02 00 00 e0 01 00 00 01")},
      {"HandData empty", {ServerMessage::HandData{}}, hex("0b 00 00 00 00 00 00 00")},
      {"CameraMoveInput",
       {ServerMessage::CameraMoveInput{1.0f, 2.0f, -0.0f}},
       hex("0c 00 00 00 00 00 80 3f 00 00 00 40 00 00 00 80")},
      {"UpdateGlassesSettings none",
       {ServerMessage::UpdateGlassesSettings{}},
       hex("0f 00 00 00 00 00 00 00 00 00")},
      {"UpdateGlassesSettings pause",
       {ServerMessage::UpdateGlassesSettings{only_pause}},
       hex("0f 00 00 00 00 01 01 00 00 00 00")},
      {"UpdateGlassesSettings all",
       {ServerMessage::UpdateGlassesSettings{all}},
       hex("0f 00 00 00 01 00 00 80 3f 01 00 01 00 00 00 40 01 00 00 40 40 01 00 00 80 40"
           "01 00 00 a0 40")},
      {"SyncGlassesSettings", {ServerMessage::SyncGlassesSettings{}}, hex("10 00 00 00")},
      {"KeyboardInput",
       {ServerMessage::KeyboardInput{"a", true}},
       hex("11 00 00 00 01 00 00 00 61 01")},
  };
  for (const auto& c : cases) expect_both_ways(c.message, c.bytes, c.name);

  // Every variant without fields is its tag alone.
  for (int32_t tag : {0, 1, 2, 3, 7, 9, 13, 14, 16}) {
    Bytes bytes = encoded(tag);
    // The tag is also the alternative's index in the variant, so inserting or reordering
    // alternatives changes the numbers on the wire. The tags missing from this list, 4, 5, 6, 8,
    // 10, 11, 12, 15 and 17, carry fields and have rows in the table above.
    EXPECT_EQ(decoded<ServerMessage>(bytes).value.index(), static_cast<size_t>(tag)) << tag;
  }
}

// Client messages number their variants apart from server messages: tag 4 is AddDisplay here and
// Activate there, so bytes mean nothing without knowing which type is being read.
TEST(ServiceCodec, RoundTripsClientMessages) {
  const struct {
    const char* name;
    ClientMessage message;
    Bytes bytes;
  } cases[] = {
      {"Ping", {ClientMessage::Ping{}}, hex("00 00 00 00")},
      {"Disconnected", {ClientMessage::Disconnected{}}, hex("03 00 00 00")},
      {"AddDisplay",
       {ClientMessage::AddDisplay{1.0f, 2.0f}},
       hex("04 00 00 00 00 00 80 3f 00 00 00 40")},
      {"RemoveDisplay",
       {ClientMessage::RemoveDisplay{sample_window()}},
       hex("06 00 00 00") + kWindow},
      {"CopyDisplay", {ClientMessage::CopyDisplay{sample_window()}}, hex("07 00 00 00") + kWindow},
      {"CalibrationComplete", {ClientMessage::CalibrationComplete{}}, hex("0a 00 00 00")},
      {"GlassesSettingsChanged",
       {ClientMessage::GlassesSettingsChanged{{90.0f, true, 1.0f, 2.0f, 3.0f, 4.0f}}},
       hex("0c 00 00 00 00 00 b4 42 01 00 00 80 3f 00 00 00 40 00 00 40 40 00 00 80 40")},
  };
  for (const auto& c : cases) expect_both_ways(c.message, c.bytes, c.name);

  // The settings are 21 bytes whatever their values.
  EXPECT_EQ(encoded(ClientMessage{ClientMessage::GlassesSettingsChanged{}}).size(), 4u + 21u);
}

TEST(ServiceCodec, RoundTripsFusionEvents) {
  const struct {
    const char* name;
    FusionEvent event;
    Bytes bytes;
  } cases[] = {
      {"CalibrationProgress",
       {FusionEvent::CalibrationProgress{0.5f}},
       hex("00 00 00 00 00 00 00 3f")},
      {"CalibrationStarted", {FusionEvent::CalibrationStarted{true}}, hex("01 00 00 00 01")},
      {"Calibrated", {FusionEvent::Calibrated{false}}, hex("02 00 00 00 00")},
      {"GlassConnected", {FusionEvent::GlassConnected{"x"}}, hex("03 00 00 00 01 00 00 00 78")},
      {"GlassDisconnected", {FusionEvent::GlassDisconnected{""}}, hex("04 00 00 00 00 00 00 00")},
      {"UpdateImu",
       {FusionEvent::UpdateImu{{1.0f, 2.0f, 3.0f, 4.0f}, {{5.0f, 6.0f, 7.0f}}}},
       hex("05 00 00 00 04 00 00 00 00 00 80 3f 00 00 00 40 00 00 40 40 00 00 80 40"
           "01 03 00 00 00 00 00 a0 40 00 00 c0 40 00 00 e0 40")},
      {"UpdateImu without the second",
       {FusionEvent::UpdateImu{{1.0f, 2.0f, 3.0f, 4.0f}, {}}},
       hex("05 00 00 00 04 00 00 00 00 00 80 3f 00 00 00 40 00 00 40 40 00 00 80 40 00")},
      {"VitureStatReport",
       {FusionEvent::VitureStatReport{true, "s"}},
       hex("06 00 00 00 01 01 01 00 00 00 73")},
      {"VitureStatReport without text",
       {FusionEvent::VitureStatReport{false, {}}},
       hex("06 00 00 00 00 00")},
      {"Error", {FusionEvent::Error{"e"}}, hex("07 00 00 00 01 00 00 00 65")},
  };
  for (const auto& c : cases) {
    expect_both_ways(c.event, c.bytes, c.name);
    // The same event inside a client message is tag 0b followed by the event's bytes unchanged, so
    // each row also covers the nested form.
    expect_both_ways(ClientMessage{ClientMessage::GlassesFusionEvent{c.event}},
                     hex("0b 00 00 00") + c.bytes, c.name);
  }
  // These two lines check the handwritten table, not the codec: tag, count, four floats, flag,
  // count and three floats make 41 bytes, and 25 without the second list. The indexes are row
  // positions, so a row inserted above the UpdateImu rows would shift them.
  EXPECT_EQ(cases[5].bytes.size(), 4u + 4 + 16 + 1 + 4 + 12);
  EXPECT_EQ(cases[6].bytes.size(), 4u + 4 + 16 + 1);
}

TEST(ServiceCodec, RoundTripsDevicesCaptureAndDisplayRecords) {
  // The two ids take two bytes each, low byte first: 0x1234 becomes 34 12. Three empty texts and
  // an empty interface list follow as four zero counts, so the record is 4 + 16 = 20 bytes.
  api::UsbDeviceInfo bare{0x1234, 0xabcd, "", "", "", {}};
  expect_both_ways(bare, hex("34 12 cd ab 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                   "UsbDeviceInfo without interfaces");
  // An interface is a one-byte number and a text: 03, then length 1 and "I". The second one, with
  // an empty text, shows that it still writes its length.
  api::UsbDeviceInfo full{1, 2, "P", "M", "S", {{3, "I"}, {4, ""}}};
  expect_both_ways(std::vector<api::UsbDeviceInfo>{full},
                   hex("01 00 00 00  01 00 02 00  01 00 00 00 50  01 00 00 00 4d  01 00 00 00 53"
                       "02 00 00 00  03 01 00 00 00 49  04 00 00 00 00"),
                   "UsbDeviceInfo list");

  // The pair has one flag for both numbers: 01, then 1920 as 80 07 00 00 and -1 as ff ff ff ff.
  // The absent field after it is a single 00, and the last 01 is the bool.
  api::PickedCaptureTarget target{9, "T", std::pair{1920, -1}, std::nullopt, true};
  expect_both_ways(std::optional{target},
                   hex("01 09 00 00 00 01 00 00 00 54 01 80 07 00 00 ff ff ff ff 00 01"),
                   "PickedCaptureTarget");
  expect_both_ways(std::optional<api::PickedCaptureTarget>{}, hex("00"), "no PickedCaptureTarget");

  // The bool takes one byte between two four-byte numbers, with no padding: 5 is followed by 01
  // and directly by 60 as 3c 00 00 00.
  vdisplay::VirtualDisplayParams params{1920, 1080, 5, true, 60, "V"};
  expect_both_ways(params, hex("80 07 00 00 38 04 00 00 05 00 00 00 01 3c 00 00 00 01 00 00 00 56"),
                   "VirtualDisplayParams");

  // The virtual-display results: the new display's id, and the ids.
  expect_both_ways(std::optional<uint32_t>{0x01020304}, hex("01 04 03 02 01"), "added display");
  expect_both_ways(std::optional<uint32_t>{}, hex("00"), "no added display");
  expect_both_ways(std::vector<uint32_t>{1, 2}, hex("02 00 00 00 01 00 00 00 02 00 00 00"),
                   "display ids");

  // The records of codec_api.hpp, for the byte tables of the same family.
  api::ArDevice viture{"DeviceId(3)", "N",    "Viture",
                       0x35ca,        0x1011, {tova::ArDeviceType::Kind::Viture, {}}};
  // The first count, 0b, is the 11 characters of "DeviceId(3)". These records are checked in the
  // writing direction only.
  EXPECT_EQ(encoded(viture), hex("0b 00 00 00 44 65 76 69 63 65 49 64 28 33 29  01 00 00 00 4e"
                                 "06 00 00 00 56 69 74 75 72 65  ca 35 11 10  05 00 00 00"));
  viture.device_type.kind = tova::ArDeviceType::Kind::RayNeo;
  EXPECT_EQ(encoded(viture).back(), 0) << "RayNeo";
  // The kind is written last as a four-byte tag, low byte first, and this kind adds nothing behind
  // it. So the fourth byte from the end holds the 6 and the final byte is 0. A kind with data,
  // such as the remote one in the sink test, would not end this way.
  EXPECT_EQ(encoded(viture)[encoded(viture).size() - 4], 6) << "RayNeo";
  // Twelve bytes without counts: two for 0x1001, one each for 2 and 3, and two for each of the
  // four signed values. -32768 and 32767 are the ends of the 16-bit range and come out as 00 80
  // and ff 7f.
  api::VigemXboxGamepadState pad{0x1001, 2, 3, -1, 4, -32768, 32767};
  expect_both_ways(pad, hex("01 10 02 03 ff ff 04 00 00 80 ff 7f"), "gamepad");
  EXPECT_EQ(encoded(std::vector<api::RecordTarget>{}), hex("00 00 00 00"));
}

// Flags and booleans: any non-zero byte is present or true; writing gives 1.
TEST(ServiceCodec, ReadsAnyNonZeroByteAsTrueAndAsPresent) {
  auto params = decoded<vdisplay::VirtualDisplayParams>(
      hex("01 00 00 00 02 00 00 00 03 00 00 00 80 04 00 00 00 00 00 00 00"));
  EXPECT_TRUE(params.unused_flag);
  // Reading 4 here shows that the flag 80 used up exactly one byte; otherwise the number behind it
  // would be shifted.
  EXPECT_EQ(params.refresh_rate, 4u);

  auto settings = decoded<api::GlassesSettingsUpdate>(hex("00 02 80 00 00 00 00"));
  EXPECT_EQ(settings.pause_3dof, std::optional<bool>(true));
  // Reading and writing again need not give the same bytes: 02 80 was read as present and true and
  // goes out as 01 01.
  EXPECT_EQ(encoded(settings), hex("00 01 01 00 00 00 00"));

  // The flag is ff, the count is 7, and 28 zero bytes supply the seven floats of four bytes.
  auto pose = decoded<GlassesCommand>(hex("05 00 00 00 ff 07 00 00 00") + Bytes(28, 0));
  const auto& reset = std::get<GlassesCommand::ResetPose>(pose.value);
  // Stops the test at an absent pose, which is what treating only 01 as present would give.
  ASSERT_TRUE(reset.value.has_value());
}

// Floats travel as their bits: NaN and infinities included.
TEST(ServiceCodec, CarriesFloatsAsTheirBits) {
  // The lowest bit is set in addition to the usual quiet NaN pattern 0x7fc00000. A codec that
  // replaced NaNs with a standard one would lose it, and the expected bytes 01 00 c0 7f would not
  // match.
  float nan = std::bit_cast<float>(uint32_t{0x7fc00001});
  Bytes bytes = encoded(ServerMessage{ServerMessage::CameraMoveInput{nan, INFINITY, -0.0f}});
  EXPECT_EQ(bytes, hex("0c 00 00 00 01 00 c0 7f 00 00 80 7f 00 00 00 80"));
  // Compares bytes, since the NaN inside would make two equal messages compare as different.
  EXPECT_EQ(encoded(decoded<ServerMessage>(bytes)), bytes);
}

TEST(ServiceCodec, FailsMalformedBytesWithTheirTexts) {
  const std::string kShort = "failed to fill whole buffer";
  const std::string kNotImplemented = "not implemented: ";
  // The offending tag is appended as a signed number, so ff ff ff ff is reported as -1.
  const std::string kHotKey =
      "internal error: entered unreachable code: Invalid variant for HotKeyAction: ";
  // Six whole floats, so the bytes suffice for the announced count and the wrong length is the
  // sole reason to fail. With 20 bytes, enough for five floats, the short buffer is reported
  // instead.
  const Bytes six_floats = Bytes(24, 0);
  // The decoder is a plain function pointer: decode_failure has the same signature for every type,
  // so one table can mix message types with bare records. Texts are compared whole, so rewording a
  // failure breaks its rows. In the row with a surplus byte, Ping ends at 4 while the data has 5.
  const struct {
    const char* name;
    std::string (*decode)(const Bytes&);
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"ServerMessage tag 18", &decode_failure<ServerMessage>, hex("12 00 00 00"), kNotImplemented},
      {"ServerMessage tag -1", &decode_failure<ServerMessage>, hex("ff ff ff ff"), kNotImplemented},
      {"GlassesCommand tag 7", &decode_failure<ServerMessage>, hex("08 00 00 00 07 00 00 00"),
       kNotImplemented},
      {"HotKeyAction tag 4", &decode_failure<ServerMessage>, hex("0a 00 00 00 04 00 00 00"),
       kHotKey + "4"},
      {"HotKeyAction tag -1", &decode_failure<ServerMessage>, hex("0a 00 00 00 ff ff ff ff"),
       kHotKey + "-1"},
      {"SetImuFilter tag 4", &decode_failure<ServerMessage>,
       hex("08 00 00 00 06 00 00 00 04 00 00 00"), kNotImplemented},
      {"ResetPose of 6", &decode_failure<ServerMessage>,
       hex("08 00 00 00 05 00 00 00 01 06 00 00 00") + six_floats,
       "Expected a Vec of length 7 but it was 6"},
      {"ResetPose of 8", &decode_failure<ServerMessage>,
       hex("08 00 00 00 05 00 00 00 01 08 00 00 00") + Bytes(32, 0),
       "Expected a Vec of length 7 but it was 8"},
      // The list is read before its count is compared: missing floats are a short buffer.
      {"ResetPose of 6, bytes missing", &decode_failure<ServerMessage>,
       hex("08 00 00 00 05 00 00 00 01 06 00 00 00") + Bytes(20, 0), kShort},
      {"ResetPose count negative", &decode_failure<ServerMessage>,
       hex("08 00 00 00 05 00 00 00 01 ff ff ff ff"), "capacity overflow"},
      {"HandData count negative", &decode_failure<ServerMessage>, hex("0b 00 00 00 fe ff ff ff"),
       "capacity overflow"},
      // A huge count reserves nothing: it runs into the end of the bytes.
      {"HandData count huge", &decode_failure<ServerMessage>,
       hex("0b 00 00 00 ff ff ff 7f 00 00 00 00"), kShort},
      {"Landmark count huge", &decode_failure<ServerMessage>,
       hex("0b 00 00 00 01 00 00 00 00 00 00 00 ff ff ff 7f"), kShort},
      {"ShowPopup length negative", &decode_failure<ServerMessage>, hex("06 00 00 00 ff ff ff ff"),
       "capacity overflow"},
      {"ShowPopup text short", &decode_failure<ServerMessage>, hex("06 00 00 00 03 00 00 00 61"),
       kShort},
      {"CameraMoveInput short", &decode_failure<ServerMessage>,
       hex("0c 00 00 00 00 00 80 3f 00 00 00 40"), kShort},
      {"settings flag without value", &decode_failure<ServerMessage>,
       hex("0f 00 00 00 00 00 00 00 00 01"), kShort},
      {"KeyboardInput without its bool", &decode_failure<ServerMessage>,
       hex("11 00 00 00 01 00 00 00 61"), kShort},
      {"Ping with a byte more", &decode_failure<ServerMessage>, hex("00 00 00 00 00"),
       "argument bytes do not match the data length: data_len is 5, the arguments end at 4"},
      {"ClientMessage tag 13", &decode_failure<ClientMessage>, hex("0d 00 00 00"), kNotImplemented},
      {"FusionEvent tag 8", &decode_failure<FusionEvent>, hex("08 00 00 00"), kNotImplemented},
      {"UpdateImu of 3", &decode_failure<FusionEvent>,
       hex("05 00 00 00 03 00 00 00") + Bytes(12, 0), "Expected a Vec of length 4 but it was 3"},
      {"UsbDeviceInfo interfaces short", &decode_failure<api::UsbDeviceInfo>,
       hex("01 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 03"), kShort},
      {"VirtualDisplayParams without its name", &decode_failure<vdisplay::VirtualDisplayParams>,
       hex("01 00 00 00 02 00 00 00 03 00 00 00 00 04 00 00 00"), kShort},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.bytes), c.text) << c.name;

  // Text that is not UTF-8 fails with a description of the bytes, not as decoded.
  std::string bad = decode_failure<ServerMessage>(hex("06 00 00 00 02 00 00 00 c3 28"));
  // c3 opens a two-byte UTF-8 sequence, but 28 cannot continue it. The length 2 is correct, so the
  // failure must come from the text and not from a short buffer. The wording is left open; the two
  // checks just exclude a successful decode and the short-buffer text.
  EXPECT_NE(bad, "<decoded>");
  EXPECT_EQ(bad.find("failed to fill"), std::string::npos) << bad;
}

// A ResetPose without pose is 5 bytes behind the message's tag; the settings are 6 bytes with
// all absent and 27 with all present.
TEST(ServiceCodec, ConsumesExactlyTheVariantsBytes) {
  // The ee at the end belongs to nobody and must be left unread. The expected positions start with
  // 4 for the message's tag: ResetPose adds 4 for the command's tag and 1 for the absent flag.
  const struct {
    Bytes bytes;
    size_t consumed;
  } cases[] = {
      {hex("08 00 00 00 05 00 00 00 00 ee"), 4 + 5},
      {hex("0f 00 00 00 00 00 00 00 00 00 ee"), 4 + 6},
      {encoded(ServerMessage{ServerMessage::UpdateGlassesSettings{{1, true, 1, 1, 1, 1}}}) +
           hex("ee"),
       4 + 27},
  };
  for (const auto& c : cases) {
    // Decodes through the reader directly, where a leftover byte is no failure, so the position
    // can be inspected. The decoded value is dropped; the position alone is checked.
    WireReader r(c.bytes.data(), c.bytes.size(), static_cast<int32_t>(c.bytes.size()));
    Wire<ServerMessage>::decode(r);
    EXPECT_EQ(r.position(), c.consumed);
  }
}

// ---- the stream items ----

TEST(ServiceSinks, PostTheItemsOfBothStreams) {
  // Has to be stored before the first add, as the recorder sees what goes through this function.
  store_post_function(&post_recorder::record_post);
  const int64_t devices_port = post_recorder::new_port();
  const int64_t messages_port = post_recorder::new_port();
  {
    // The inner block matters: both sinks are destroyed at its end, and that posts the closing 02
    // which the lists below expect last. Comparing inside the block would miss it.
    EventSink devices = EventSink::on_port(devices_port);
    EventSink messages = EventSink::on_port(messages_port);
    api::ArDevice device{"i", "n", "Remote", 0, 0, tova::ArDeviceType::remote("r")};
    EXPECT_TRUE(api::device_list_sink_add(devices, {device}));
    // An empty list is still an item: 00 for a value and a zero count, five bytes in all.
    EXPECT_TRUE(api::device_list_sink_add(devices, {}));
    EXPECT_TRUE(api::client_message_sink_add(messages, {ClientMessage::AddDisplay{1.0f, 2.0f}}));
    // An error is posted as 01 and the text with its length. It does not replace the end of the
    // stream, as the 02 still follows.
    EXPECT_TRUE(event_sink_add_error(messages, "lost"));
  }
  // Two zero ids make the four zero bytes after "Remote". The kind's tag 07 is followed by its own
  // text, "r", with a length of 1.
  EXPECT_EQ(post_recorder::messages_on(devices_port),
            (std::vector<Bytes>{hex("00 01 00 00 00 01 00 00 00 69 01 00 00 00 6e"
                                    "06 00 00 00 52 65 6d 6f 74 65 00 00 00 00"
                                    "07 00 00 00 01 00 00 00 72"),
                                hex("00 00 00 00 00"), hex("02")}));
  EXPECT_EQ(post_recorder::messages_on(messages_port),
            (std::vector<Bytes>{hex("00 04 00 00 00 00 00 80 3f 00 00 00 40"),
                                hex("01 04 00 00 00 6c 6f 73 74"), hex("02")}));

  // With no post function stored, a sink can still be made, but adding to it returns false. The
  // function stays unset when the test ends, so a later test that posts has to store one itself.
  store_post_function(nullptr);
  EventSink sink = EventSink::on_port(post_recorder::new_port());
  EXPECT_FALSE(api::device_list_sink_add(sink, {}));
  EXPECT_FALSE(api::client_message_sink_add(sink, {ClientMessage::Ping{}}));
}

}  // namespace
}  // namespace skyloom::bridge
