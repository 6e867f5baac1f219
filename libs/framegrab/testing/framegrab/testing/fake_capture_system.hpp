#pragma once
// A scripted capture system: the COM codes, the owner window's class and window, the picker's
// status sequence and result, the capture items of the targets, the support queries, and a
// journal of what the picker thread did, in order.

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framegrab/capture_system.hpp"

namespace framegrab::testing_support {

// What a capture item answers.
struct FakeItem {
  ComResult<ItemSize> size = ItemSize{640, 480};
  ComResult<std::u16string> name = u"item";
};

inline constexpr NativeHandle kFakeOwnerWindow = 0x7770;

class FakeCaptureSystem final : public CaptureSystem {
 public:
  Hresult initialize_result = kSOk;
  tl::expected<void, uint32_t> register_result;
  tl::expected<NativeHandle, uint32_t> window_result = kFakeOwnerWindow;
  Hresult create_picker_result = kSOk;  // a failure code, or S_OK for a picker
  Hresult pick_result = kSOk;           // a failure code of PickSingleItemAsync, or S_OK
  // One answer per status query; the last one repeats.
  std::vector<ComResult<AsyncStatus>> statuses = {AsyncStatus::Completed};
  ComResult<Hresult> error_code = kEFail;
  // What GetResults answers: an item, no item (none), or a failure.
  ComResult<std::optional<FakeItem>> picked = FakeItem{};
  // The items of the targets by handle; a handle without one cannot get an item.
  std::map<NativeHandle, FakeItem> items;
  // Runs at each status query; may throw.
  std::function<void()> on_status;

  ComResult<bool> contract_present = true;
  ComResult<bool> supported = true;
  // The support queries fail with CO_E_NOTINITIALIZED until the process joined the MTA.
  bool needs_mta = false;
  Hresult join_result = kSOk;

  std::vector<std::string> journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
  }
  int live_objects() const { return live_; }
  int count(const std::string& entry) const {
    int n = 0;
    for (const std::string& e : journal())
      if (e == entry) ++n;
    return n;
  }

  Hresult initialize_sta() override {
    note("initialize");
    return initialize_result;
  }
  void uninitialize() override { note("uninitialize"); }
  Hresult join_process_mta() override {
    note("join mta");
    if (join_result >= 0) joined_ = true;
    return join_result;
  }

  tl::expected<void, uint32_t> register_owner_class() override {
    note("register class");
    return register_result;
  }
  tl::expected<NativeHandle, uint32_t> create_owner_window() override {
    note("create window");
    return window_result;
  }
  void destroy_window(NativeHandle window) override { note(fmt::format("destroy {:#x}", window)); }

  ComResult<std::unique_ptr<CapturePicker>> create_picker(NativeHandle owner) override {
    note(fmt::format("create picker for {:#x}", owner));
    if (create_picker_result < 0) return tl::unexpected(create_picker_result);
    return std::make_unique<Picker>(*this);
  }

  void dispatch_messages() override { note("dispatch"); }
  void wait_for_messages(std::chrono::milliseconds timeout) override {
    note(fmt::format("wait {}ms", timeout.count()));
  }
  void discard_messages() override { note("discard"); }

  ComResult<std::unique_ptr<CaptureItem>> item_for_monitor(NativeHandle monitor) override {
    return item_for(monitor);
  }
  ComResult<std::unique_ptr<CaptureItem>> item_for_window(NativeHandle window) override {
    return item_for(window);
  }

  ComResult<bool> api_contract_present(std::u16string_view contract, uint16_t major) override {
    note(fmt::format("contract {} {}", std::string(contract.begin(), contract.end()), major));
    if (needs_mta && !joined_) return tl::unexpected(kCoENotInitialized);
    return contract_present;
  }
  ComResult<bool> capture_supported() override {
    note("is supported");
    if (needs_mta && !joined_) return tl::unexpected(kCoENotInitialized);
    return supported;
  }

  std::string describe(Hresult code) override {
    if (code == kEFail) return "Unspecified error";
    if (code == kRegdbEClassNotReg) return "Class not registered";
    return {};
  }

 private:
  // Counts itself among the live objects while it exists.
  struct Live {
    explicit Live(FakeCaptureSystem& s) : system(s) { ++system.live_; }
    ~Live() { --system.live_; }
    FakeCaptureSystem& system;
  };

  class Item final : public CaptureItem, Live {
   public:
    Item(FakeCaptureSystem& s, FakeItem spec) : Live(s), spec_(std::move(spec)) {}
    ComResult<ItemSize> size() override { return spec_.size; }
    ComResult<std::u16string> display_name() override { return spec_.name; }

   private:
    FakeItem spec_;
  };

  class Operation final : public PickOperation, Live {
   public:
    explicit Operation(FakeCaptureSystem& s) : Live(s) {}
    ComResult<AsyncStatus> status() override {
      FakeCaptureSystem& s = system;
      s.note("status");
      if (s.on_status) s.on_status();
      size_t i = std::min(queries_++, s.statuses.size() - 1);
      return s.statuses[i];
    }
    ComResult<Hresult> error_code() override { return system.error_code; }
    ComResult<std::unique_ptr<CaptureItem>> results() override {
      system.note("results");
      if (!system.picked) return tl::unexpected(system.picked.error());
      if (!*system.picked) return std::unique_ptr<CaptureItem>();
      return std::make_unique<Item>(system, **system.picked);
    }

   private:
    size_t queries_ = 0;
  };

  class Picker final : public CapturePicker, Live {
   public:
    explicit Picker(FakeCaptureSystem& s) : Live(s) {}
    ComResult<std::unique_ptr<PickOperation>> pick_single_item() override {
      system.note("pick");
      if (system.pick_result < 0) return tl::unexpected(system.pick_result);
      return std::make_unique<Operation>(system);
    }
  };

  ComResult<std::unique_ptr<CaptureItem>> item_for(NativeHandle h) {
    auto it = items.find(h);
    if (it == items.end()) return tl::unexpected(kEFail);
    return std::make_unique<Item>(*this, it->second);
  }
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::move(entry));
  }

  mutable std::mutex mutex_;  // guards journal_
  std::vector<std::string> journal_;
  std::atomic<int> live_{0};
  std::atomic<bool> joined_{false};
};

// Installs the system for the scope.
class ScopedCaptureSystem {
 public:
  explicit ScopedCaptureSystem(CaptureSystem& system) { capture_system().install(&system); }
  ~ScopedCaptureSystem() { capture_system().install(nullptr); }
  ScopedCaptureSystem(const ScopedCaptureSystem&) = delete;
  ScopedCaptureSystem& operator=(const ScopedCaptureSystem&) = delete;
};

}  // namespace framegrab::testing_support
