/*
 * Converts a Transform to and from JSON as an object of three number arrays: translation, rotation
 * and scale. Reading goes through a record reader that refers to each field by its index.
 */
#include "common_tova/data/display_setup.hpp"

namespace tova {
namespace {

// The order is binding: both callbacks in from_json pick the member by its index in this table.
constexpr std::string_view kTransformFields[] = {"translation", "rotation", "scale"};

// Exactly N numbers; the expectation names "a sequence of N f32 values".
template <size_t N>
void read_components(json::Reader& r, std::array<float, N>& out) {
  constexpr std::string_view expecting =
      N == 3 ? "a sequence of 3 f32 values" : "a sequence of 4 f32 values";
  r.begin_array(expecting);
  for (size_t i = 0; i < N; ++i) {
    // The flag marks the first element. An array that ends early is reported with the count read
    // so far: [1, 2] for a translation fails with length 2.
    if (!r.next_element(i == 0)) {
      r.end_array();
      r.fail_invalid_length(i, expecting);
    }
    out[i] = r.read_f32();
  }
  r.end_array();
}

}  // namespace

void to_json(json::Writer& w, const Transform& transform) {
  w.begin_object();
  w.key("translation");
  json::write(w, transform.translation);
  w.key("rotation");
  json::write(w, transform.rotation);
  w.key("scale");
  json::write(w, transform.scale);
  w.end_object();
}

void from_json(json::Reader& r, Transform& transform) {
  // Fallback values come from a fresh Transform, so what the target held before the call is not
  // used for them.
  const Transform defaults;
  r.read_record(
      "struct Transform", kTransformFields,
      [&](size_t i) {
        if (i == 0) read_components(r, transform.translation);
        if (i == 1) read_components(r, transform.rotation);
        if (i == 2) read_components(r, transform.scale);
      },
      [&](size_t i, bool) {
        if (i == 0) transform.translation = defaults.translation;
        if (i == 1) transform.rotation = defaults.rotation;
        if (i == 2) transform.scale = defaults.scale;
        return true;
      });
}

}  // namespace tova
