/*
 * Turns the framegrab functions' results into what the UI takes: a failed support check becomes a
 * Panic, while a failed pick is logged and answered like an empty one.
 */
#include "api/services/framegrab_service.hpp"

#include "framegrab/picker.hpp"
#include "framegrab/support.hpp"
#include "logging/log.hpp"
#include "platform/error.hpp"

namespace skyloom::api {
namespace {

constexpr std::string_view kLogTarget = "skyloom_core::api::services::framegrab_service";

PickedCaptureTarget picked_from(const framegrab::CaptureTarget& target) {
  return {target.id, target.title, target.size, target.origin,
          target.kind == framegrab::TargetKind::Window};
}

}  // namespace

bool FramegrabService::is_supported() const {
  auto supported = framegrab::is_supported();
  if (!supported) throw platform::Panic(supported.error());
  return *supported;
}

std::optional<PickedCaptureTarget> FramegrabService::show_target_picker() {
  auto picked = framegrab::run_target_picker();
  if (!picked) {
    logging::error(kLogTarget, "Failed to show target picker: {}", picked.error());
    return std::nullopt;
  }
  // A pick that succeeded may still hold no target. That case falls through to nullopt without a
  // log line, unlike the failure above.
  if (auto first = framegrab::first_capture_target(*picked)) return picked_from(*first);
  return std::nullopt;
}

}  // namespace skyloom::api
