/*
 * Converts the filter to and from JSON text, using the variant's index to pick a name when writing
 * and the name's position to pick the alternative when reading. The names must therefore keep the
 * order of the variant.
 */
#include "api/models/imu_filter_type.hpp"

#include "platform/error.hpp"

namespace skyloom::api {
namespace {

constexpr std::string_view kNames[] = {"Plain", "Madgwick", "Mahony", "FusionAhrs"};

}  // namespace

void to_json(json::Writer& w, const ImuFilterType& filter) {
  if (std::holds_alternative<ImuFilterPlain>(filter.value)) {
    w.string_value("Plain");
    return;
  }
  w.begin_variant(kNames[filter.value.index()]);
  std::visit(
      [&](const auto& data) {
        // The visitor is instantiated for Plain too, which has no json_record, so that branch must
        // vanish at compile time.
        if constexpr (!std::is_same_v<std::decay_t<decltype(data)>, ImuFilterPlain>)
          json::write(w, data);
      },
      filter.value);
  w.end_variant();
}

void from_json(json::Reader& r, ImuFilterType& filter) {
  json::VariantTag tag = r.begin_variant(kNames);
  switch (tag.index) {
    case 0:
      r.read_unit_data(tag);
      filter.value.emplace<ImuFilterPlain>();
      break;
    case 1: json::read_variant_data(r, tag, filter.value.emplace<ImuFilterMadgwick>()); break;
    case 2: json::read_variant_data(r, tag, filter.value.emplace<ImuFilterMahony>()); break;
    // Index 3, FusionAhrs. A fifth name would also land here until it gets its own case.
    default: json::read_variant_data(r, tag, filter.value.emplace<ImuFilterFusionAhrs>()); break;
  }
  r.end_variant(tag);
}

std::string imu_filter_type_to_json_string(const ImuFilterType& filter) {
  return json::to_text(filter);
}

ImuFilterType imu_filter_type_from_json_string(std::string_view json) {
  auto filter = json::from_text<ImuFilterType>(json);
  // Turns a reader error into an exception, so the dereference below has a value.
  if (!filter) throw platform::Panic("failed to read ImuFilterType: " + filter.error().text());
  return std::move(*filter);
}

}  // namespace skyloom::api
