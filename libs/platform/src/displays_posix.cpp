#include "platform/displays.hpp"

#include <cstdlib>
#include <string>

#include "platform/sim_desktop_file.hpp"
#include "platform/sim_displays.hpp"

namespace platform {
namespace {

// Without a desktop file: one primary 1920x1080 display at the origin, handle 0x10001.
SimDesktop one_display() {
  SimDesktop desktop;
  SimDisplay display;
  display.primary = true;
  display.friendly_name = "Simulated Display";
  desktop.add_display(display);
  return desktop;
}

// The desktop comes from the file named by SKYLOOM_SIM_DISPLAYS, looked up at every call so that
// a test can point a fresh process at its own file; without it, from memory.
class EnvironmentSimDesktopStore final : public SimDesktopStore {
 public:
  EnvironmentSimDesktopStore() : memory_(one_display()) {}

  void transact(const std::function<bool(SimDesktop&)>& call) override {
    const char* path = std::getenv("SKYLOOM_SIM_DISPLAYS");
    if (path && *path) return update_sim_desktop_file(path, call);
    memory_.transact(call);
  }

 private:
  MemorySimDesktopStore memory_;
};

}  // namespace

FacilitySlot<Displays>& displays() {
  static auto* const store = new EnvironmentSimDesktopStore();
  static auto* const slot = new FacilitySlot<Displays>(*new SimulatedDisplays(*store));
  return *slot;
}

}  // namespace platform
