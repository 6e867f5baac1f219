// The byte form of the API's types, both ways, and the failures of malformed bytes in their order.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "api/codec.hpp"
#include "api/codec_opaque.hpp"
#include "platform/error.hpp"
#include "wire_bytes.hpp"

namespace skyloom::bridge {
namespace {

using namespace testing_support;

// Gives the fields values that differ in their bytes, so a swapped field or a wrong byte order
// shows. The id 0x01020304 has to appear as 04 03 02 01.
tova::RenderingWindow sample_window() {
  tova::RenderingWindow w;
  w.id = 0x01020304;
  w.name = "D1";
  w.friendly_name = "";
  w.x = -1;
  w.y = 2;
  w.width = 1920;
  w.height = 1080;
  w.scale_factor = 1.5;
  w.window_type.value = tova::RenderingWindowPickedTarget{true};
  w.properties = {false, tova::Resolution::Captured, tova::Fps::F120};
  return w;
}

// Each value, its bytes, and back.
TEST(WireCodec, RoundTripsByteTables) {
  // Checks writing and reading against the same fixed bytes, so a mistake made alike in both
  // doesn't cancel out. The type to decode is taken from the value, which is why rows name the
  // exact type, such as api::ImuFilterType around a single filter.
  auto check = [](const auto& value, std::string_view bytes, const char* name) {
    using T = std::decay_t<decltype(value)>;
    EXPECT_EQ(encoded(value), hex(bytes)) << name;
    EXPECT_EQ(decoded<T>(hex(bytes)), value) << name;
  };
  // A default window isn't all zeros: the type tag 0 is followed by nine bytes of its own, and the
  // properties by their default tags 2 and 1.
  check(tova::RenderingWindow{},
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 0000000000000000"
        " 00000000 00000000 00007042 00  01 02000000 01000000",
        "default rendering window");
  // The picked target has tag 1 and a single bool, so this form is eight bytes shorter behind the
  // tag than the default one. Captured is written as 6 and F120 as 4.
  check(sample_window(),
        "04030201 02000000 4431 00000000 ffffffff 02000000 80070000 38040000 000000000000f83f"
        " 01000000 01  00 06000000 04000000",
        "picked target");
  check(tova::DisplayFinder{7, "ab"}, "07000000 02000000 6162", "display finder");
  check(tova::ImuConfigItem{}, "01 0000803f 00 00000000 00", "imu item default");
  // An optional text has its flag before its length: 01, then 01000000, then 78. When absent, as
  // in the row above, it is one zero byte.
  check(tova::ImuConfigItem{false, -1.0f, true, 0.5f, std::string("x")},
        "00 000080bf 01 0000003f 01 01000000 78", "imu item with source");
  check(api::ImuFilterType{api::ImuFilterPlain{}}, "00000000", "plain");
  // The parameters of this filter and the next are doubles of eight bytes, while those of the last
  // filter are floats of four. Mixing up the two would move everything behind them.
  check(api::ImuFilterType{api::ImuFilterMadgwick{0.5}}, "01000000 000000000000e03f", "madgwick");
  check(api::ImuFilterType{api::ImuFilterMahony{1.0, 2.0}},
        "02000000 000000000000f03f 0000000000000040", "mahony");
  check(api::ImuFilterType{api::ImuFilterFusionAhrs{0.5f, 2000.0f, 10.0f, 20.0f}},
        "03000000 0000003f 0000fa44 00002041 0000a041", "fusion ahrs");
  check(tova::ImmersiveAsset{"n", "p"}, "01000000 6e 01000000 70", "asset");
  check(tova::CliArgs{}, "00 00 00 00000000 00 00000000 00", "cli args default");
  tova::CliArgs args;
  args.ar_device = tova::ArDeviceType::remote("r");
  args.fixed_row_column = std::pair{2, 3};
  args.ar_space_display_setup = "s";
  // One asset made of two empty texts: a count of 1 and two zero lengths. It must not be mistaken
  // for an empty list, which is the count 0 alone.
  args.immersive_assets = {{"", ""}};
  args.use_native_3dof = true;
  check(args,
        "00 01 07000000 01000000 72 01 02000000 03000000 00000000 01 01000000 73"
        " 01000000 00000000 00000000 01",
        "cli args");
  tova::GlassesConfig config;
  // Five values inside an optional's flag and the outer bool: 01 for present, 01 and 00 for the
  // first two bools, 01 with the text "p", 01 for the third bool, then 01 for the camera callback.
  config.viture = tova::VitureConfig{true, false, std::string("p"), true};
  config.enable_camera_callback = true;
  check(config, "01 01 00 01 01000000 70 01 01", "glasses config");
}

// The wire tags of ArDeviceType differ from its declaration: Viture is 5, RayNeo 6.
TEST(WireCodec, NumbersArDeviceTypesByTheirWireTags) {
  using K = tova::ArDeviceType::Kind;
  const struct {
    K kind;
    int32_t tag;
  } cases[] = {{K::Virtual, 0}, {K::Xreal, 1},  {K::XrealOne, 2}, {K::Rokid, 3},
               {K::Nreal, 4},   {K::Viture, 5}, {K::RayNeo, 6}};
  for (const auto& c : cases) {
    tova::ArDeviceType type{c.kind, {}};
    // A kind without fields is its tag alone, so the encoded number is the complete expected form.
    Bytes bytes = encoded(int32_t{c.tag});
    EXPECT_EQ(encoded(type), bytes) << c.tag;
    EXPECT_EQ(decoded<tova::ArDeviceType>(bytes), type) << c.tag;
  }
  // Tag 7 is the one that carries more: a length of 2 and the text "id". Tag 8 is the first
  // unknown one.
  EXPECT_EQ(decoded<tova::ArDeviceType>(hex("07000000 02000000 6964")),
            tova::ArDeviceType::remote("id"));
  EXPECT_EQ(decode_failure<tova::ArDeviceType>(hex("08000000")), "not implemented: ");
}

TEST(WireCodec, ReadsAnyNonZeroByteAsTrueAndAsPresent) {
  EXPECT_TRUE(decoded<bool>(hex("80")));
  EXPECT_EQ(decoded<std::optional<uint32_t>>(hex("02 05000000")), 5u);
  EXPECT_EQ(decoded<std::string>(hex("00000000")), "");
  // NaN payloads and infinities travel as their bits.
  float nan = std::bit_cast<float>(0x7fc00001u);
  EXPECT_EQ(encoded(nan), hex("0100c07f"));
  // Compares the bits, since two NaN values are never equal as floats.
  EXPECT_EQ(std::bit_cast<uint32_t>(decoded<float>(hex("0100c07f"))), 0x7fc00001u);
}

// The bytes hold three entries: (1, "a") at 10, 20, then (2, "a") at 0, 0, then (1, "a") again at
// 30, 40. An insert that leaves an existing key alone would keep 10, 20; the reader has to
// overwrite it and end with two entries.
TEST(WireCodec, KeepsTheLaterOfTwoEqualDisplayPositions) {
  Bytes bytes =
      hex("03000000  01000000 01000000 61 0a000000 14000000  02000000 01000000 61 00000000 00000000"
          "  01000000 01000000 61 1e000000 28000000");
  auto positions = decoded<tova::OrderedDisplayPositions>(bytes);
  ASSERT_EQ(positions.size(), 2u);
  auto it = positions.begin();
  EXPECT_EQ(it->first, (tova::DisplayFinder{1, "a"}));
  EXPECT_EQ(it->second, (tova::DisplayPosition{30, 40}));
  EXPECT_EQ((++it)->first, (tova::DisplayFinder{2, "a"}));
}

// The checked fields lie behind others of different widths, so they come out right only when
// everything before them was read at its full size. The position -5 is stored as fb ff ff ff.
TEST(WireCodec, ReadsWindowHandlesWholly) {
  auto handle = decoded<tova::WindowHandle>(
      hex("01 01000000 74 01000000 02000000 fbffffff 06000000 01 07000000 000000000000f03f"));
  EXPECT_EQ(handle.position, (tova::DisplayPosition{-5, 6}));
  EXPECT_EQ(handle.extra_text, "t");
  EXPECT_EQ(handle.extra_option, 7u);
}

// Which failure a malformed buffer ends in, in the order the reader meets them.
TEST(WireCodec, FailsMalformedBytesWithTheirTexts) {
  const std::string fps5 = "internal error: entered unreachable code: Invalid variant for Fps: 5";
  // Several rows have two faults at once and fix which one is reported. In "03000000 ff" the byte
  // isn't valid UTF-8, but two bytes are missing and that comes first. The huge count must fail on
  // the missing bytes, without reserving memory for the number it announces.
  const struct {
    const char* name;
    std::string (*decode)(const Bytes&);
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"short u32", &decode_failure<uint32_t>, hex("010203"), "failed to fill whole buffer"},
      {"negative text length before short buffer", &decode_failure<std::string>, hex("ffffffff"),
       "capacity overflow"},
      {"text longer than the bytes", &decode_failure<std::string>, hex("05000000 6162"),
       "failed to fill whole buffer"},
      {"short buffer before utf-8", &decode_failure<std::string>, hex("03000000 ff"),
       "failed to fill whole buffer"},
      {"utf-8", &decode_failure<std::string>, hex("02000000 61ff"),
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"negative count", &decode_failure<std::vector<uint8_t>>, hex("ffffffff"),
       "capacity overflow"},
      {"huge count", &decode_failure<std::vector<tova::RenderingWindow>>, hex("ffffff7f 00"),
       "failed to fill whole buffer"},
      {"fps tag", &decode_failure<tova::Fps>, hex("05000000"), fps5},
      {"negative fps tag", &decode_failure<tova::Fps>, hex("ffffffff"),
       "internal error: entered unreachable code: Invalid variant for Fps: -1"},
      {"resolution tag 7 with all bytes present", &decode_failure<tova::RenderingWindowProperties>,
       hex("01 07000000 01000000"),
       "internal error: entered unreachable code: Invalid variant for Resolution: 7"},
      {"window type tag", &decode_failure<tova::RenderingWindowType>, hex("02000000"),
       "not implemented: "},
      {"filter tag", &decode_failure<api::ImuFilterType>, hex("04000000"), "not implemented: "},
      {"madgwick one byte short", &decode_failure<api::ImuFilterType>,
       hex("01000000 00000000000000"), "failed to fill whole buffer"},
      {"fixed array, elements read before the count is compared",
       &decode_failure<std::array<float, 3>>, hex("02000000 00000000 00000000"),
       "Expected a Vec of length 3 but it was 2"},
      {"fixed array, short before the count check", &decode_failure<std::array<float, 3>>,
       hex("02000000 00000000"), "failed to fill whole buffer"},
      {"an element's tag inside a list", &decode_failure<std::vector<tova::Fps>>,
       hex("02000000 00000000 05000000"), fps5},
      {"one byte left over", &decode_failure<uint32_t>, hex("01000000 00"),
       "argument bytes do not match the data length: data_len is 5, the arguments end at 4"},
  };
  // The whole text is compared, so the numbers in it count as well: a failing tag inside a list
  // gives the same text as the tag alone.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.bytes), c.text) << c.name;
}

// A reader may use the whole capacity; the end check then reports the data length.
TEST(WireCodec, ReadsUpToTheCapacityAndChecksTheDataLength) {
  Bytes bytes = hex("01000000 00");
  // Five bytes may be read, but the data length is given as 3. Reading a u32 takes four, which
  // goes past the data length and still succeeds; end_check then finds the position 4 where it
  // wants 3.
  WireReader slack(bytes.data(), bytes.size(), 3);
  EXPECT_EQ(slack.read_u32(), 1u);
  try {
    slack.end_check();
    // Reached only when end_check didn't throw; without it the case would pass silently.
    ADD_FAILURE() << "end check passed";
  } catch (const platform::Panic& p) {
    EXPECT_EQ(p.message(),
              "argument bytes do not match the data length: data_len is 3, the arguments end at 4");
  }
}

TEST(WireCodec, HandsOutAFreshHandleForEveryDisplaySetupRecord) {
  tova::ArSpaceDisplaySetup setup;
  // Two records under one key, so encoding the setup once hands out two handles.
  setup.setups["a"] = {tova::ArDisplaySetupState{}, tova::ArDisplaySetupState{}};
  OpaqueRegistry& registry = opaque_registry(OpaqueKind::ArDisplaySetupState);
  FreshHandles fresh;
  Bytes first, second;
  {
    // While the scope is alive, the handles made during encoding are collected in fresh. Encoding
    // the same setup twice gives four, as no handle is used again.
    FreshHandleScope scope(fresh);
    first = encoded(setup);
    second = encoded(setup);
  }
  ASSERT_EQ(fresh.size(), 4u);
  // A count, the key "a" with its length, the number of records, and 12 bytes for each record: 4 +
  // 5 + 4 + 24 = 37. The records therefore start at 13 and 25.
  ASSERT_EQ(first.size(), 4u + 5 + 4 + 2 * 12);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 13), hex("01000000 01000000 61 02000000"));
  auto handle_at = [](const Bytes& b, size_t at) {
    WireReader r(b.data() + at, 12, 12);
    return std::pair{r.read_u64(), r.read_i32()};
  };
  auto [id1, hint1] = handle_at(first, 13);
  auto [id2, hint2] = handle_at(first, 25);
  auto [id3, hint3] = handle_at(second, 13);
  EXPECT_EQ(hint1, 224);
  EXPECT_NE(id1, id2);
  EXPECT_NE(id1, id3);
  // A handle written into bytes holds one reference, which belongs to whoever receives the
  // message.
  EXPECT_EQ(registry.ref_count(id3), 1);
  fresh.release_all();  // as when the message could not be posted
  // An empty result means the registry no longer knows the id, so the release dropped the entries
  // and not just a count.
  EXPECT_EQ(registry.ref_count(id1), std::nullopt);
  EXPECT_EQ(registry.ref_count(id3), std::nullopt);
}

TEST(WireWriter, RefusesATextLongerThanTheI32Range) {
  WireWriter w;
  // 2147483648 is one more than an int32_t can hold, and the next line tries the largest that
  // fits. Only the count is passed, so no text of that size has to exist. The shift is done in
  // size_t because it would overflow an int.
  EXPECT_THROW(w.write_count(size_t{1} << 31), platform::Panic);
  EXPECT_NO_THROW(w.write_count(0x7fffffff));
}

}  // namespace
}  // namespace skyloom::bridge
