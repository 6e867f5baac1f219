#include "api/services/vigem_service.hpp"

#include <string>
#include <utility>

#include "bridge/runtime.hpp"
#include "logging/log.hpp"

namespace skyloom::api {
namespace {

constexpr std::string_view kLogTarget = "skyloom_core::api::services::vigem_service";

tl::unexpected<platform::Error> fail(std::string message) {
  return tl::unexpected(platform::Error::make(std::move(message)));
}

tl::unexpected<platform::Error> poisoned() { return fail("ViGEm service mutex poisoned"); }

}  // namespace

VigemService::~VigemService() {
  // Runs when the last reference goes, so nobody holds the mutex; a poisoned one still gives up
  // its controller. The target's own teardown swallows every failure.
  std::unique_ptr<platform::Xbox360Target> target = std::move(target_.value_at_teardown());
  if (!target) return;
  try {
    bridge::bridge_runtime().bridge_worker_pool.post([target = std::move(target)]() mutable {
      target.reset();  // unplugs, then closes the connection and the event
    });
  } catch (...) {
    // No job could be queued: the target goes with the job's arguments, here.
  }
}

tl::expected<void, platform::Error> VigemService::connect_xbox360() const {
  auto guard = target_.lock();
  if (!guard) return poisoned();
  std::unique_ptr<platform::Xbox360Target>& target = **guard;
  if (target) {
    logging::info(kLogTarget, "ViGEm virtual Xbox 360 is already connected");
    return {};
  }
  platform::GamepadBusDevices& devices = platform::gamepad_bus_devices().get();
  auto bus = platform::connect_bus(devices);
  if (!bus) return fail("ViGEm connect failed: " + bus.error().text());
  // A missing event is no failure: the requests then complete on the bus device.
  auto event = devices.create_event();
  auto plugged = std::make_unique<platform::Xbox360Target>(std::move(*bus), std::move(event),
                                                           kXbox360VendorId, kXbox360ProductId);
  if (auto in = plugged->plug_in(); !in) return fail("ViGEm plugin failed: " + in.error().text());
  // Failing, the target goes here and unplugs itself again.
  if (auto ready = plugged->wait_ready(); !ready)
    return fail("ViGEm wait_ready failed: " + ready.error().text());
  target = std::move(plugged);
  return {};
}

// Succeeds also when nothing is connected, since resetting an empty optional does nothing.
tl::expected<void, platform::Error> VigemService::disconnect() const {
  auto guard = target_.lock();
  if (!guard) return poisoned();
  (*guard)->reset();
  return {};
}

bool VigemService::is_connected() const {
  auto guard = target_.lock();
  return guard && **guard != nullptr;
}

tl::expected<void, platform::Error> VigemService::update_gamepad(
    VigemXboxGamepadState state) const {
  auto guard = target_.lock();
  if (!guard) return poisoned();
  const std::unique_ptr<platform::Xbox360Target>& target = **guard;
  if (!target) return fail("ViGEm not connected; call connect_xbox360 first");
  platform::gamepad_bus::XusbReport report{state.buttons,  state.left_trigger, state.right_trigger,
                                           state.thumb_lx, state.thumb_ly,     state.thumb_rx,
                                           state.thumb_ry};
  if (auto sent = target->submit_report(report); !sent)
    return fail("ViGEm update failed: " + sent.error().text());
  return {};
}

}  // namespace skyloom::api
