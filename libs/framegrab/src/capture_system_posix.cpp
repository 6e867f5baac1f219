#include "framegrab/capture_system.hpp"

#include <atomic>

namespace framegrab {
namespace {

// Windows without the capture API: COM and the owner window behave as there (the second
// registration of the class finds it registered), the API contract is absent, and neither the
// picker nor a capture item can be activated.
class AbsentCaptureSystem final : public CaptureSystem {
 public:
  // The depth before the increment decides: the first call on a thread gives kSOk, a nested one
  // kSFalse, and both count.
  Hresult initialize_sta() override { return apartment_depth_++ == 0 ? kSOk : kSFalse; }
  void uninitialize() override {
    // Stops at 0: a depth of -1 would make the next initialize_sta() answer kSFalse.
    if (apartment_depth_ > 0) --apartment_depth_;
  }
  Hresult join_process_mta() override { return kSOk; }

  tl::expected<void, uint32_t> register_owner_class() override {
    if (class_registered_.exchange(true)) return tl::unexpected(kErrorClassAlreadyExists);
    return {};
  }
  tl::expected<NativeHandle, uint32_t> create_owner_window() override {
    return next_window_.fetch_add(2);
  }
  void destroy_window(NativeHandle) override {}
  ComResult<std::unique_ptr<CapturePicker>> create_picker(NativeHandle) override {
    return tl::unexpected(kRegdbEClassNotReg);
  }

  void dispatch_messages() override {}
  void wait_for_messages(std::chrono::milliseconds) override {}
  void discard_messages() override {}

  ComResult<std::unique_ptr<CaptureItem>> item_for_monitor(NativeHandle) override {
    return tl::unexpected(kRegdbEClassNotReg);
  }
  ComResult<std::unique_ptr<CaptureItem>> item_for_window(NativeHandle) override {
    return tl::unexpected(kRegdbEClassNotReg);
  }

  ComResult<bool> api_contract_present(std::u16string_view, uint16_t) override { return false; }
  ComResult<bool> capture_supported() override { return tl::unexpected(kRegdbEClassNotReg); }

  std::string describe(Hresult code) override {
    switch (code) {
      case kEPointer: return "Invalid pointer";
      case kEFail: return "Unspecified error";
      case kEOutOfMemory:
        return "Not enough memory resources are available to complete this operation.";
      case kRpcEChangedMode: return "Cannot change thread mode after it is set.";
      case kCoENotInitialized: return "CoInitialize has not been called.";
      case kRegdbEClassNotReg: return "Class not registered";
      default: return {};
    }
  }

 private:
  // Per thread, as a COM apartment belongs to its thread.
  static thread_local int apartment_depth_;
  std::atomic<bool> class_registered_{false};
  std::atomic<NativeHandle> next_window_{0x20002};
};

thread_local int AbsentCaptureSystem::apartment_depth_ = 0;

}  // namespace

platform::FacilitySlot<CaptureSystem>& capture_system() {
  static auto* const slot = new platform::FacilitySlot<CaptureSystem>(*new AbsentCaptureSystem());
  return *slot;
}

}  // namespace framegrab
