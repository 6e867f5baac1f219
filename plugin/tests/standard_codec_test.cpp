// The standard method codec, byte for byte.

#include <flutter/standard_method_codec.h>

#include <gtest/gtest.h>

#include <string>

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

const StandardMethodCodec& codec() { return StandardMethodCodec::GetInstance(); }

// The envelope arrives in a unique_ptr that dies with this statement, so its bytes are copied out.
Bytes success(const EncodableValue& v) { return *codec().EncodeSuccessEnvelope(&v); }

// Null when the codec refuses the bytes, so tests assert the pointer before they read through it.
std::unique_ptr<MethodCall<EncodableValue>> decode(const Bytes& b) {
  return codec().DecodeMethodCall(b);
}

// Offsets count the success byte, which the table leaves out. For 1.5 the type byte sits at offset
// 1, so six zeros pad offsets 2 to 7 and the eight payload bytes start at 8. Plain int32 and int64
// values get no padding, while an empty double list still gets its five bytes.
TEST(StandardMethodCodec, WritesEachValueType) {
  const struct {
    const char* name;
    EncodableValue value;
    Bytes bytes;  // after the success byte
  } cases[] = {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(int32_t{-2}), {3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", EncodableValue(int64_t{1} << 40), {4, 0, 0, 0, 0, 0, 1, 0, 0}},
      // Doubles and typed lists align to their element size from the message start.
      {"double", EncodableValue(1.5), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"string", EncodableValue("h\xC3\xA9"), {7, 3, 'h', 0xC3, 0xA9}},
      {"bytes", EncodableValue(std::vector<uint8_t>{1, 2}), {8, 2, 1, 2}},
      {"int32 list", EncodableValue(std::vector<int32_t>{1}), {9, 1, 0, 1, 0, 0, 0}},
      {"int64 list",
       EncodableValue(std::vector<int64_t>{1}),
       {10, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"double list", EncodableValue(std::vector<double>{}), {11, 0, 0, 0, 0, 0, 0}},
      {"float list", EncodableValue(std::vector<float>{1.0f}), {14, 1, 0, 0, 0, 0x80, 0x3F}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue("a")}),
       {12, 2, 1, 7, 1, 'a'}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue()}}),
       {13, 1, 7, 1, 'k', 0}},
  };
  for (const auto& c : cases) {
    Bytes expected = c.bytes;
    // Puts back the success byte that the table's rows omit.
    expected.insert(expected.begin(), 0);
    EXPECT_EQ(success(c.value), expected) << c.name;
  }
}

// Sizes up to 253 take one byte. 254 announces a two-byte size and 255 a four-byte one, low byte
// first, so the lengths tested lie on both sides of each switch: 0xFFFF still fits two bytes,
// 0x10000 needs four.
TEST(StandardMethodCodec, WritesSizesInOneThreeOrFiveBytes) {
  const struct {
    size_t length;
    Bytes prefix;  // type byte and size
  } cases[] = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {0xFFFF, {7, 254, 0xFF, 0xFF}},
      {0x10000, {7, 255, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    Bytes bytes = success(EncodableValue(std::string(c.length, 'x')));
    // Success byte, prefix and text: for length 254 that is 1 + 4 + 254 = 259. Asserted first,
    // because the next line reads the prefix by position.
    ASSERT_EQ(bytes.size(), 1 + c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 1 + c.prefix.size()), c.prefix) << c.length;
    // And they read back.
    Bytes call = bytes;
    // Without its success byte the envelope is a lone string value, which reads as a call with
    // that name and no arguments.
    call.erase(call.begin());
    auto decoded = decode(call);
    ASSERT_TRUE(decoded) << c.length;
    EXPECT_EQ(decoded->method_name().size(), c.length);
  }
}

TEST(StandardMethodCodec, WritesErrorEnvelopes) {
  // An error envelope starts with 1, then holds code, message and details. With the last two left
  // out, a null byte stands for each.
  EXPECT_EQ(*codec().EncodeErrorEnvelope("E"), (Bytes{1, 7, 1, 'E', 0, 0}));
  EncodableValue details(int32_t{1});
  EXPECT_EQ(*codec().EncodeErrorEnvelope("E", "m", &details),
            (Bytes{1, 7, 1, 'E', 7, 1, 'm', 3, 1, 0, 0, 0}));
  EXPECT_EQ(*codec().EncodeSuccessEnvelope(), (Bytes{0, 0}));
}

TEST(StandardMethodCodec, ReadsBackEveryValueItWrites) {
  EncodableMap map{{EncodableValue(int32_t{1}), EncodableValue(std::vector<float>{2.5f})},
                   {EncodableValue("d"), EncodableValue(-0.25)}};
  EncodableValue arguments(EncodableList{
      EncodableValue(), EncodableValue(false), EncodableValue(int64_t{-1}), EncodableValue(3.0),
      EncodableValue(std::vector<uint8_t>{9}), EncodableValue(std::vector<int32_t>{-1, 2}),
      EncodableValue(std::vector<int64_t>{5}), EncodableValue(std::vector<double>{1, 2}),
      EncodableValue(EncodableList{EncodableValue("nested")}), EncodableValue(map)});
  // The call gets its own copy of the arguments, which leaves the original to compare with.
  MethodCall<EncodableValue> call("m", std::make_unique<EncodableValue>(arguments));
  // The odd-length name shifts every later value off its alignment.
  auto decoded = decode(*codec().EncodeMethodCall(call));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method_name(), "m");
  ASSERT_TRUE(decoded->arguments());
  EXPECT_TRUE(*decoded->arguments() == arguments);
}

// The three bytes are used up by the name. The arguments pointer is still set and points to a null
// value.
TEST(StandardMethodCodec, ReadsACallWithoutArgumentsAsNullArguments) {
  auto decoded = decode({7, 1, 'm'});
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->arguments());
  EXPECT_TRUE(decoded->arguments()->IsNull());
}

// Each row breaks one rule. The int64 list claims 200 elements, 1600 bytes, but only 6 bytes
// remain after padding to offset 8. The map claims two pairs, and its three null values end inside
// the second. Type 5 is refused although its size and content are complete.
TEST(StandardMethodCodec, RefusesMalformedCalls) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"name not a string", {3, 1, 0, 0, 0, 0}},
      {"name cut short", {7, 5, 'a'}},
      {"size cut short", {7, 254, 1}},
      {"unknown type", {7, 1, 'm', 15}},
      {"big integer", {7, 1, 'm', 5, 1, '1'}},
      {"int32 cut short", {7, 1, 'm', 3, 1, 2}},
      {"double padding cut short", {7, 1, 'm', 6, 0}},
      {"list longer than the message", {7, 1, 'm', 12, 255, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"map longer than the message", {7, 1, 'm', 13, 2, 0, 0, 0}},
      {"typed list longer than the message", {7, 1, 'm', 10, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bytes longer than the message", {7, 1, 'm', 8, 3, 1, 2}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.bytes)) << c.name;
}

TEST(StandardMethodCodec, RefusesNestingThatWouldExhaustTheStack) {
  // Builds a call whose argument is `depth` lists of one element, each inside the last, around a
  // null. The message is complete at every depth, 3 + 2 * depth + 1 bytes, so only its nesting can
  // get it refused.
  auto lists = [](size_t depth) {
    Bytes b{7, 1, 'm'};
    for (size_t i = 0; i < depth; ++i) {
      b.push_back(12);
      b.push_back(1);
    }
    b.push_back(0);
    return b;
  };
  // The reader's depth limit may lie anywhere from 500 up to below a million; lowering it under
  // 500 fails here.
  EXPECT_TRUE(decode(lists(500)));
  EXPECT_FALSE(decode(lists(1'000'000)));
}

}  // namespace
}  // namespace flutter
