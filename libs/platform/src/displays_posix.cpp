#include "platform/displays.hpp"

#include <cstdlib>
#include <string>

#include "platform/sim_displays.hpp"

namespace platform {
namespace {

// The desktop comes from the file named by SKYLOOM_SIM_DISPLAYS, looked up at every call so that
// a test can point a fresh process at its own file; without it, from memory.
class EnvironmentSimDesktopStore final : public SimDesktopStore {
 public:
  void transact(const std::function<bool(SimDesktop&)>& call) override {
    const char* path = std::getenv("SKYLOOM_SIM_DISPLAYS");
    if (path && *path) return sim_desktop_file().get().transact(path, call);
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
