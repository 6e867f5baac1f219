/*
 * Answers desktop queries from the platform displays facility, so monitors and their modes come
 * from there while the window side stays fixed and empty. A monitor handle leads to a device name,
 * and that name leads to its current mode. desktop_listing hands out one slot that starts with
 * this listing.
 */
#include "framegrab/desktop.hpp"

#include "platform/displays.hpp"
#include "platform/utf.hpp"

namespace framegrab {
namespace {

// The monitors of the simulated desktop (the displays facility); a desktop without windows.
class SimulatedDesktopListing final : public DesktopListing {
 public:
  std::optional<std::vector<NativeHandle>> enum_monitors() override {
    return platform::displays().get().enum_display_monitors();
  }
  std::optional<std::u16string> monitor_device_name(NativeHandle monitor) override {
    auto info = platform::displays().get().get_monitor_info(monitor);
    if (!info) return std::nullopt;
    std::string_view device = info->device;
    // Cuts the name at its first NUL. Without a NUL, find returns npos and substr keeps the whole
    // text.
    device = device.substr(0, device.find('\0'));
    return platform::utf8_to_utf16(device);
  }
  std::optional<std::pair<uint32_t, uint32_t>> current_mode(std::u16string_view device) override {
    auto name = platform::utf16_to_utf8(device);
    if (!name) return std::nullopt;
    auto mode =
        platform::displays().get().enum_display_settings(*name, platform::kEnumCurrentSettings);
    if (!mode) return std::nullopt;
    return std::pair{mode->width, mode->height};
  }

  std::optional<std::vector<NativeHandle>> enum_windows() override {
    // An empty list counts as success; nullopt here would make get_all_targets fail and drop the
    // monitors as well.
    return std::vector<NativeHandle>{};
  }
  bool is_visible(NativeHandle) override { return false; }
  uint32_t window_process_id(NativeHandle) override { return 0; }
  uint32_t current_process_id() override { return 0; }
  bool has_client_rect(NativeHandle) override { return false; }
  uint64_t style(NativeHandle) override { return 0; }
  uint64_t ex_style(NativeHandle) override { return 0; }
  std::u16string window_text(NativeHandle) override { return {}; }
  std::optional<WindowRect> window_rect(NativeHandle) override { return std::nullopt; }
};

}  // namespace

platform::FacilitySlot<DesktopListing>& desktop_listing() {
  // Allocated once and never deleted, so the returned reference stays valid even during static
  // destruction.
  static auto* const slot =
      new platform::FacilitySlot<DesktopListing>(*new SimulatedDesktopListing());
  return *slot;
}

}  // namespace framegrab
