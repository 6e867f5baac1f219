/*
 * Pins the JSON text of the IMU filter settings in both directions. Writing gives one fixed form
 * for each variant, while reading also takes looser ones, such as arrays in place of objects. Text
 * that cannot be read raises a platform::Panic whose message carries the reader's reason and
 * position. Each test walks a table of cases, so a new variant or form needs a row in the tables
 * it touches.
 */
#include "api/models/imu_filter_type.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/error.hpp"

namespace skyloom::api {
namespace {

// Whole numbers keep their ".0". NaN has no JSON number and is written as null, which the reader
// refuses for beta, so such a filter does not survive a round trip.
TEST(ImuFilterTypeJson, WritesEachVariant) {
  const struct {
    ImuFilterType filter;
    std::string_view text;
  } cases[] = {
      {{ImuFilterPlain{}}, R"("Plain")"},
      {{ImuFilterMadgwick{0.1}}, R"({"Madgwick":{"beta":0.1}})"},
      {{ImuFilterMahony{0.1, 0.0}}, R"({"Mahony":{"kp":0.1,"ki":0.0}})"},
      {{ImuFilterFusionAhrs{0.5f, 0.0f, 0.0f, 0.0f}},
       R"({"FusionAhrs":{"gain":0.5,"gyroscope_range":0.0,"acceleration_rejection":0.0,)"
       R"("magnetic_rejection":0.0}})"},
      {{ImuFilterMadgwick{std::numeric_limits<double>::quiet_NaN()}},
       R"({"Madgwick":{"beta":null}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(imu_filter_type_to_json_string(c.filter), c.text);
}

// Array elements fill the fields in declaration order, and integers are taken for floating-point
// fields. 1e40 is beyond the 32-bit float range (about 3.4e38) and reads as infinity instead of
// failing.
TEST(ImuFilterTypeJson, ReadsEachForm) {
  const struct {
    std::string_view text;
    ImuFilterType filter;
  } cases[] = {
      {R"(  "Plain"  )", {ImuFilterPlain{}}},
      {R"({"Plain":null})", {ImuFilterPlain{}}},
      {R"({"Mahony":[0.5,0.0]})", {ImuFilterMahony{0.5, 0.0}}},
      {R"({"Madgwick":{"beta":1}})", {ImuFilterMadgwick{1.0}}},
      {R"({"FusionAhrs":[0.1,2000,0.5,1e40]})",
       {ImuFilterFusionAhrs{0.1f, 2000.0f, 0.5f, std::numeric_limits<float>::infinity()}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(imu_filter_type_from_json_string(c.text), c.filter) << c.text;
  // A 32-bit gain read from 0.1 writes back as 0.1.
  EXPECT_EQ(imu_filter_type_to_json_string(
                imu_filter_type_from_json_string(R"({"FusionAhrs":[0.1,0,0,0]})")),
            R"({"FusionAhrs":{"gain":0.1,"gyroscope_range":0.0,"acceleration_rejection":0.0,)"
            R"("magnetic_rejection":0.0}})");
}

// Columns count from 1 and mark where reading stopped: in the text with two variants, the comma
// after null is character 14, where a closing brace was needed.
TEST(ImuFilterTypeJson, BadTextsPanicWithTheReadersMessage) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"("Madgwick")", "invalid type: unit variant, expected struct variant at line 1 column 10"},
      {R"({"Mahony":{"kp":1.0}})", "missing field `ki` at line 1 column 20"},
      {R"({"mahony":{"kp":1.0,"ki":0.0}})",
       "unknown variant `mahony`, expected one of `Plain`, `Madgwick`, `Mahony`, `FusionAhrs` at "
       "line 1 column 9"},
      {R"({"Mahony":[1.0]})",
       "invalid length 1, expected struct variant ImuFilterType::Mahony "
       "with 2 elements at line 1 column 15"},
      {R"({"Plain":null,"Madgwick":{"beta":1.0}})", "expected value at line 1 column 14"},
      {R"({"Madgwick":{"beta":null}})", "invalid type: null, expected f64 at line 1 column 24"},
      {R"("Plain" x)", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : cases) {
    // The try sits inside the loop, so a row that fails to panic is reported and the remaining
    // rows still run.
    try {
      imu_filter_type_from_json_string(c.text);
      ADD_FAILURE() << "no panic for " << c.text;
    } catch (const platform::Panic& p) {
      EXPECT_EQ(p.message(), "failed to read ImuFilterType: " + std::string(c.error)) << c.text;
    }
  }
}

}  // namespace
}  // namespace skyloom::api
