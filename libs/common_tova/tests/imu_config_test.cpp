/*
 * Tests how the yaw, pitch and roll settings are written as JSON and read back. The defaults are
 * compared as exact text in both layouts, altered values by a round trip, and incomplete input by
 * its error message.
 */
#include "common_tova/data/imu_config.hpp"

#include <gtest/gtest.h>

namespace tova {
namespace {

TEST(ImuConfigJson, DefaultsInBothLayouts) {
  EXPECT_EQ(json::to_text(imu_config_item_default()),
            R"({"enabled":true,"sensitivity":1.0,"invert":false,"offset":0.0,"source":null})");
  std::string pretty = json::to_text(imu_config_default(), json::Layout::Pretty);
  std::string item =
      "{\n    \"enabled\": true,\n    \"sensitivity\": 1.0,\n    \"invert\": false,\n"
      "    \"offset\": 0.0,\n    \"source\": null\n  }";
  EXPECT_EQ(pretty,
            "{\n  \"yaw\": " + item + ",\n  \"pitch\": " + item + ",\n  \"roll\": " + item + "\n}");
  // Each axis takes seven lines: its opening, five fields and the closing brace. With the two
  // outer braces that makes 3 * 7 + 2 = 23.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n') + 1, 23);
}

TEST(ImuConfigJson, CompactAndPrettyReadBackEqual) {
  ImuConfig c;
  // 0.1f and 1e-7f have no exact binary form, so equality needs enough digits in the text.
  c.yaw = {false, 0.1f, true, -2.5f, std::string("imu \"left\"")};
  c.roll.sensitivity = 1e-7f;
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    auto back = json::from_text<ImuConfig>(json::to_text(c, layout));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);
  }
}

TEST(ImuConfigJson, ItemFieldRules) {
  // A missing source reads as null, and the integer 2 is accepted for a float.
  auto no_source = json::from_text<ImuConfigItem>(
      R"({"enabled":true,"sensitivity":2,"invert":false,"offset":0.0})");
  ASSERT_TRUE(no_source) << no_source.error().text();
  EXPECT_EQ(no_source->source, std::nullopt);
  EXPECT_EQ(no_source->sensitivity, 2.0f);
  auto no_offset = json::from_text<ImuConfigItem>(
      R"({"enabled":true,"sensitivity":1.0,"invert":false,"source":null})");
  ASSERT_FALSE(no_offset);
  EXPECT_EQ(no_offset.error().text(), "missing field `offset` at line 1 column 63");
  // The array form needs all five elements, even though source may be omitted from an object.
  auto short_array = json::from_text<ImuConfigItem>("[true,1.0,false,0.0]");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().text(),
            "invalid length 4, expected struct ImuConfigItem with 5 elements at line 1 column 20");
  EXPECT_EQ(json::from_text<ImuConfig>("{}").error().text(),
            "missing field `yaw` at line 1 column 2");
}

}  // namespace
}  // namespace tova
