#pragma once
// A simulated desktop behind the displays facility: the system object on Linux, and a fake that
// tests on either system install. It keeps the Win32 semantics that callers rely on: monitor
// handles, display settings, DPI, device caps, display-configuration names, display devices,
// failure switches per call, mode changes staged with CDS_NORESET until a reset applies them, and
// a journal of every mode change.
//
// On Linux the system object reads its desktop, at every call, from the JSON file that the
// environment variable SKYLOOM_SIM_DISPLAYS names (another process, such as the fake display
// driver, may rewrite it between calls), and writes the file back when a call changes it
// (sim_desktop_file.hpp). Without the variable the system object holds an in-memory desktop of
// one primary 1920x1080 display at the origin (handle 0x10001, "\\.\DISPLAY1").

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays.hpp"
#include "platform/facility.hpp"

namespace platform {

struct SimMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frequency = 0;
  friend bool operator==(const SimMode&, const SimMode&) = default;
};

// One display device with, when attached to the desktop, its monitor.
struct SimDisplay {
  std::string device;                                        // "\\.\DISPLAYn"
  std::string adapter_string = "Simulated Display Adapter";  // DeviceString of the display device
  // DeviceString of the first monitor device under the display; empty: no monitor device.
  std::string monitor_string = "Generic Monitor";
  bool attached = true;      // attached displays have a monitor handle and are enumerated
  MonitorHandle handle = 0;  // HMONITOR, 64 bits wide
  bool primary = false;

  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t orientation = kDmdoDefault;
  uint32_t frequency = 60;
  uint32_t bits_per_pel = 32;
  std::vector<SimMode> modes;  // the modes a change may choose; empty: any

  uint32_t dpi = 96;                        // effective DPI
  std::optional<int32_t> horz_res;          // GetDeviceCaps HORZRES; none: the width
  std::optional<int32_t> desktop_horz_res;  // DESKTOPHORZRES; none: the width
  int32_t horz_size_mm = 600;
  int32_t vert_size_mm = 340;

  bool in_display_config = true;  // an attached display with an active path
  AdapterId adapter{0x1000, 0};
  uint32_t source_id = 0;
  uint32_t target_id = 0;
  std::string friendly_name;  // monitorFriendlyDeviceName, may be empty

  // Failure switches: the named call fails for this display.
  bool fail_monitor_info = false;
  bool fail_settings = false;
  bool fail_device_context = false;
  bool fail_dpi = false;
  bool fail_source_name = false;
  bool fail_target_name = false;
  std::optional<int32_t> change_result;  // every mode change of this display answers this code
};

// A change written with CDS_NORESET, not yet applied.
struct SimStagedChange {
  std::string device;
  DisplayMode mode;
};

// One ChangeDisplaySettingsEx call.
struct SimModeChange {
  bool ansi = false;  // the A function
  std::optional<std::string> device;
  std::optional<DisplayMode> mode;
  uint32_t flags = 0;
  int32_t result = 0;
};

struct SimDesktop {
  std::vector<SimDisplay> displays;  // the order of EnumDisplayDevices and EnumDisplayMonitors
  bool fail_enum_monitors = false;
  bool fail_display_config = false;  // GetDisplayConfigBufferSizes and QueryDisplayConfig fail
  // The next N QueryDisplayConfig calls find the topology changed since the sizes were asked.
  uint32_t display_config_races = 0;
  std::optional<int32_t> dpi_awareness = 2;      // none: Shcore.dll is missing
  int32_t apply_result = kDispChangeSuccessful;  // result of applying the staged changes
  std::vector<SimStagedChange> staged;
  std::vector<SimModeChange> journal;

  // Appends a display; a zero handle becomes the next free one (from 0x10001), an empty device
  // name the next free "\\.\DISPLAYn", and source and target ids follow the position.
  SimDisplay& add_display(SimDisplay display);
  SimDisplay* find_device(std::string_view device);
  SimDisplay* find_monitor(MonitorHandle handle);
};

// Where a simulated desktop lives between calls.
class SimDesktopStore {
 public:
  virtual ~SimDesktopStore() = default;
  // Runs `call` on the current desktop and keeps its changes when it returns true. Calls are
  // serialised.
  virtual void transact(const std::function<bool(SimDesktop&)>& call) = 0;
};

class MemorySimDesktopStore final : public SimDesktopStore {
 public:
  explicit MemorySimDesktopStore(SimDesktop desktop = {}) : desktop_(std::move(desktop)) {}
  void transact(const std::function<bool(SimDesktop&)>& call) override;

 private:
  std::mutex mutex_;  // guards desktop_
  SimDesktop desktop_;
};

// The displays facility over a simulated desktop. Thread-safe; every call is one transaction of
// the store.
class SimulatedDisplays final : public Displays {
 public:
  SimulatedDisplays();  // an in-memory desktop of its own, with no displays
  explicit SimulatedDisplays(SimDesktop desktop);
  explicit SimulatedDisplays(SimDesktopStore& store);  // borrowed; must outlive this object

  SimDesktop desktop();
  void update(const std::function<void(SimDesktop&)>& change);

  std::optional<std::vector<MonitorHandle>> enum_display_monitors() override;
  std::optional<MonitorInfo> get_monitor_info(MonitorHandle monitor) override;
  std::optional<DisplayMode> enum_display_settings(std::string_view device,
                                                   uint32_t mode_num) override;
  std::optional<DisplayMode> enum_display_settings_a(std::string_view device,
                                                     uint32_t mode_num) override;
  MonitorHandle monitor_from_point(int32_t x, int32_t y, uint32_t flags) override;
  std::optional<int32_t> process_dpi_awareness() override;
  std::optional<MonitorDpi> dpi_for_monitor(MonitorHandle monitor, uint32_t dpi_type) override;
  std::optional<DeviceCaps> device_caps(std::string_view device) override;
  DisplayConfigSizes display_config_buffer_sizes(uint32_t flags) override;
  DisplayConfigQuery query_display_config(uint32_t flags, DisplayConfigSizes sizes) override;
  std::optional<std::string> display_config_source_name(AdapterId adapter,
                                                        uint32_t source_id) override;
  std::optional<std::string> display_config_target_name(AdapterId adapter,
                                                        uint32_t target_id) override;
  std::optional<DisplayDevice> enum_display_devices(std::optional<std::string_view> device,
                                                    uint32_t index, uint32_t flags) override;
  int32_t change_display_settings_ex(std::optional<std::string_view> device,
                                     const DisplayMode* mode, uint32_t flags) override;
  int32_t change_display_settings_ex_a(std::optional<std::string_view> device,
                                       const DisplayMode* mode, uint32_t flags) override;

 private:
  template <class Fn>
  auto read(Fn fn);
  int32_t change(bool ansi, std::optional<std::string_view> device, const DisplayMode* mode,
                 uint32_t flags);

  std::unique_ptr<SimDesktopStore> own_store_;
  SimDesktopStore& store_;
};

}  // namespace platform
