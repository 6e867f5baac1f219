/*
 * Answers the listing's queries from two public tables that a test fills before the desktop is
 * installed for a scope. Enumerations hand out handles in table order, and later queries find the
 * row again by a linear search, so the first row with a given handle or device name wins. Window
 * queries share one lookup that also writes the journal; monitor queries leave no entry in it.
 * Tests change the tables and switches without taking the mutex, so this must happen while no
 * other thread is listing.
 */
#pragma once
// A scripted desktop for the capture-target listing: monitors and windows as tables, failure
// switches, and a journal of the window queries in the order they were asked.

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framegrab/desktop.hpp"

namespace framegrab::testing_support {

struct FakeMonitor {
  NativeHandle handle = 0;
  std::u16string device;
  bool fail_info = false;
  std::optional<std::pair<uint32_t, uint32_t>> mode = std::pair{1920u, 1080u};  // none: fails
};

struct FakeWindow {
  NativeHandle handle = 0;
  std::u16string text;
  std::optional<WindowRect> rect = WindowRect{0, 0, 640, 480};  // none: GetWindowRect fails
  bool visible = true;
  uint32_t process = 2;
  bool client_rect = true;
  uint64_t style = 0;
  uint64_t ex_style = 0;
};

// Differs from the default process of a FakeWindow, 2, so a window belongs to this process only
// when a test sets its process to 1.
inline constexpr uint32_t kFakeOwnProcess = 1;

class FakeDesktop final : public DesktopListing {
 public:
  std::vector<FakeMonitor> monitors;
  std::vector<FakeWindow> windows;
  bool fail_monitors = false;
  bool fail_windows = false;
  // The monitor enumeration fails from this call on (counting from 1); none: never.
  std::optional<int> fail_monitors_from_call;

  // "visible 0x.." and the like, one per window query.
  std::vector<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

  std::optional<std::vector<NativeHandle>> enum_monitors() override {
    std::lock_guard lock(mutex_);
    ++monitor_listings_;
    // The counter already includes this call: with a limit of 2, the first call succeeds and the
    // second and later ones fail.
    if (fail_monitors || (fail_monitors_from_call && monitor_listings_ >= *fail_monitors_from_call))
      return std::nullopt;
    std::vector<NativeHandle> handles;
    for (const FakeMonitor& m : monitors) handles.push_back(m.handle);
    return handles;
  }
  std::optional<std::u16string> monitor_device_name(NativeHandle monitor) override {
    const FakeMonitor* m = find_monitor(monitor);
    if (!m || m->fail_info) return std::nullopt;
    return m->device;
  }
  std::optional<std::pair<uint32_t, uint32_t>> current_mode(std::u16string_view device) override {
    // Looks up by device name, not by handle. The caller gets none both for an unknown device and
    // for a row whose mode is none.
    for (const FakeMonitor& m : monitors)
      if (m.device == device) return m.mode;
    return std::nullopt;
  }

  std::optional<std::vector<NativeHandle>> enum_windows() override {
    if (fail_windows) return std::nullopt;
    std::vector<NativeHandle> handles;
    for (const FakeWindow& w : windows) handles.push_back(w.handle);
    return handles;
  }
  bool is_visible(NativeHandle h) override { return window(h, "visible").visible; }
  uint32_t window_process_id(NativeHandle h) override { return window(h, "process").process; }
  uint32_t current_process_id() override { return kFakeOwnProcess; }
  bool has_client_rect(NativeHandle h) override { return window(h, "client_rect").client_rect; }
  uint64_t style(NativeHandle h) override { return window(h, "style").style; }
  uint64_t ex_style(NativeHandle h) override { return window(h, "ex_style").ex_style; }
  std::u16string window_text(NativeHandle h) override { return window(h, "text").text; }
  std::optional<WindowRect> window_rect(NativeHandle h) override { return window(h, "rect").rect; }

 private:
  const FakeMonitor* find_monitor(NativeHandle h) const {
    for (const FakeMonitor& m : monitors)
      if (m.handle == h) return &m;
    return nullptr;
  }
  // Journals before searching, so a query for an unknown handle is recorded too. The reference
  // points into the table and holds only until the table changes; callers copy one field out of it
  // at once.
  const FakeWindow& window(NativeHandle h, const char* query) {
    std::lock_guard lock(mutex_);
    queries_.push_back(fmt::format("{} {:#x}", query, h));
    for (const FakeWindow& w : windows)
      if (w.handle == h) return w;
    // Static, so that the returned reference outlives the call. An unknown handle reads as an
    // invisible window with defaults elsewhere, such as process 2.
    static const FakeWindow kNoWindow{.visible = false};
    return kNoWindow;
  }

  mutable std::mutex mutex_;  // guards queries_ and monitor_listings_
  std::vector<std::string> queries_;
  int monitor_listings_ = 0;
};

// Installs the desktop for the scope.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(DesktopListing& desktop) { desktop_listing().install(&desktop); }
  // Installs null, not the desktop that was there before, so the end of a nested scope does not
  // bring the outer one back.
  ~ScopedDesktop() { desktop_listing().install(nullptr); }
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;
};

}  // namespace framegrab::testing_support
