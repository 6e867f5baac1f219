#pragma once
// The sensor-fusion filter of the glasses and its parameters, with its JSON text form.

#include <string>
#include <string_view>
#include <variant>

#include "json/codec.hpp"

namespace skyloom::api {

struct ImuFilterPlain {
  bool operator==(const ImuFilterPlain&) const = default;
};
struct ImuFilterMadgwick {
  double beta = 0.0;
  bool operator==(const ImuFilterMadgwick&) const = default;
};
struct ImuFilterMahony {
  double kp = 0.0;
  double ki = 0.0;
  bool operator==(const ImuFilterMahony&) const = default;
};
struct ImuFilterFusionAhrs {  // 32-bit parameters, in JSON and on the wire
  float gain = 0.0f;
  float gyroscope_range = 0.0f;
  float acceleration_rejection = 0.0f;
  float magnetic_rejection = 0.0f;
  bool operator==(const ImuFilterFusionAhrs&) const = default;
};

constexpr auto json_record(json::Tag<ImuFilterMadgwick>) {
  return json::record("struct variant ImuFilterType::Madgwick",
                      json::field("beta", &ImuFilterMadgwick::beta));
}

constexpr auto json_record(json::Tag<ImuFilterMahony>) {
  return json::record("struct variant ImuFilterType::Mahony",
                      json::field("kp", &ImuFilterMahony::kp),
                      json::field("ki", &ImuFilterMahony::ki));
}

constexpr auto json_record(json::Tag<ImuFilterFusionAhrs>) {
  using F = ImuFilterFusionAhrs;
  return json::record("struct variant ImuFilterType::FusionAhrs", json::field("gain", &F::gain),
                      json::field("gyroscope_range", &F::gyroscope_range),
                      json::field("acceleration_rejection", &F::acceleration_rejection),
                      json::field("magnetic_rejection", &F::magnetic_rejection));
}

// No default. JSON: "Plain", {"Madgwick":{"beta":..}}, {"Mahony":{..}}, {"FusionAhrs":{..}}.
struct ImuFilterType {
  using Plain = ImuFilterPlain;
  using Madgwick = ImuFilterMadgwick;
  using Mahony = ImuFilterMahony;
  using FusionAhrs = ImuFilterFusionAhrs;

  std::variant<Plain, Madgwick, Mahony, FusionAhrs> value;  // index = bridge tag

  bool operator==(const ImuFilterType&) const = default;
};

void to_json(json::Writer& w, const ImuFilterType& filter);
void from_json(json::Reader& r, ImuFilterType& filter);

// The compact JSON form.
std::string imu_filter_type_to_json_string(const ImuFilterType& filter);
// Reads the whole text. A text that is no ImuFilterType is a broken invariant of the caller:
// throws platform::Panic carrying the reader's message with its line and column.
ImuFilterType imu_filter_type_from_json_string(std::string_view json);

}  // namespace skyloom::api
