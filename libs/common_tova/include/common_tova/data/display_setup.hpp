#pragma once
// Displays placed in the AR space and the saved, named setups of them (the persisted resource
// ar_space_display_setups).

#include <array>
#include <map>
#include <string>
#include <vector>

#include "common_tova/data/rendering_window.hpp"
#include "json/codec.hpp"

namespace tova {

// The pose of a placed display. The one record whose missing JSON keys (and missing trailing
// elements of its array form) take these defaults.
struct Transform {
  std::array<float, 3> translation = {0.0f, 0.0f, 0.0f};
  std::array<float, 4> rotation = {0.0f, 0.0f, 0.0f, 1.0f};  // unit quaternion x, y, z, w
  std::array<float, 3> scale = {1.0f, 1.0f, 1.0f};

  bool operator==(const Transform&) const = default;
};

void to_json(json::Writer& w, const Transform& transform);
void from_json(json::Reader& r, Transform& transform);

struct ArDisplaySetupState {
  Transform transform;
  RenderingWindow rendering_window;
  float curvature = 0.0f;

  bool operator==(const ArDisplaySetupState&) const = default;
};

constexpr auto json_record(json::Tag<ArDisplaySetupState>) {
  using S = ArDisplaySetupState;
  return json::record("struct ArDisplaySetupState", json::field("transform", &S::transform),
                      json::field("rendering_window", &S::rendering_window),
                      json::field("curvature", &S::curvature));
}

// Setup name -> the displays of that setup in their stored order. A name repeated in a file is
// not an error: the later list wins.
struct ArSpaceDisplaySetup {
  std::map<std::string, std::vector<ArDisplaySetupState>> setups;

  bool operator==(const ArSpaceDisplaySetup&) const = default;
};

constexpr auto json_record(json::Tag<ArSpaceDisplaySetup>) {
  return json::record("struct ArSpaceDisplaySetup",
                      json::field("setups", &ArSpaceDisplaySetup::setups));
}

}  // namespace tova
