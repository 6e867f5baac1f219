#include "framegrab/picker.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "framegrab/capture_system.hpp"
#include "platform/error.hpp"

namespace framegrab {
namespace {

// Between two status queries while the picker is open: the thread sleeps in its message wait
// instead of spinning a core for the whole of the user's choice.
constexpr std::chrono::milliseconds kStatusWait{15};

// Uninitialises COM when this thread's initialisation succeeded (S_OK or S_FALSE); not after
// RPC_E_CHANGED_MODE, which left the thread in another apartment.
class Apartment {
 public:
  Apartment(CaptureSystem& system, bool initialised) : system_(system), initialised_(initialised) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (initialised_) system_.uninitialize();
  }

 private:
  CaptureSystem& system_;
  bool initialised_;
};

// The picker's hidden owner window, destroyed at the latest when the pick ends.
class OwnerWindow {
 public:
  explicit OwnerWindow(CaptureSystem& system) : system_(system) {}
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  ~OwnerWindow() { destroy(); }

  void adopt(NativeHandle window) { window_ = window; }
  void destroy() {
    if (window_) system_.destroy_window(std::exchange(window_, 0));
  }

 private:
  CaptureSystem& system_;
  NativeHandle window_ = 0;
};

// How a pick failed: the Windows failure's code, 0 for a canceled operation; or an owner window
// that could not be made, for which the system gave no code.
struct PickFailure {
  Hresult code = 0;
  bool no_window = false;
};
tl::unexpected<PickFailure> failed(Hresult code) { return tl::unexpected(PickFailure{code}); }
tl::unexpected<PickFailure> window_failed(uint32_t error) {
  return tl::unexpected(PickFailure{hresult_from_win32(error), error == 0});
}

// The picked item (nullptr: the picker closed without one), or how the pick failed.
using PickResult = tl::expected<std::unique_ptr<CaptureItem>, PickFailure>;

PickResult pick_item(CaptureSystem& system, OwnerWindow& owner) {
  auto registered = system.register_owner_class();
  // The class stays registered for the process; later picks find it there.
  if (!registered && registered.error() != kErrorClassAlreadyExists)
    return window_failed(registered.error());
  auto window = system.create_owner_window();
  if (!window) return window_failed(window.error());
  owner.adopt(*window);

  auto picker = system.create_picker(*window);
  if (!picker) return failed(picker.error());
  auto operation = (*picker)->pick_single_item();
  if (!operation) return failed(operation.error());
  for (;;) {
    auto status = (*operation)->status();
    if (!status) return failed(status.error());
    switch (*status) {
      case AsyncStatus::Started:
        system.dispatch_messages();
        system.wait_for_messages(kStatusWait);
        break;
      case AsyncStatus::Completed: {
        auto item = (*operation)->results();
        if (!item) return std::unique_ptr<CaptureItem>();
        return std::move(*item);
      }
      case AsyncStatus::Canceled: return failed(0);
      case AsyncStatus::Error: {
        auto code = (*operation)->error_code();
        return failed(code ? *code : code.error());
      }
      default: break;  // a status this code does not know: ask again
    }
  }
}

std::unique_ptr<CaptureItem> item_for(CaptureSystem& system, const CaptureTarget& target) {
  auto item = target.kind == TargetKind::Display ? system.item_for_monitor(target.raw_handle)
                                                 : system.item_for_window(target.raw_handle);
  return item ? std::move(*item) : nullptr;
}

// The first target whose capture item has the picked item's size and display name. A query that
// fails on both items with the same code counts as equal.
std::optional<uint32_t> match(CaptureSystem& system, CaptureItem& picked,
                              const std::vector<CaptureTarget>& targets) {
  const ComResult<ItemSize> size = picked.size();
  const ComResult<std::u16string> name = picked.display_name();
  for (const CaptureTarget& target : targets) {
    std::unique_ptr<CaptureItem> item = item_for(system, target);
    if (!item) continue;  // an item that cannot be made matches nothing
    if (item->size() == size && item->display_name() == name) return target.id;
  }
  return std::nullopt;
}

std::string failure_text(CaptureSystem& system, const PickFailure& failure) {
  // A window that failed without a code is no cancel of the user's.
  if (failure.no_window) return kPickerWindowNotMade;
  if (failure.code == 0) return kUserCanceledThePicker;
  return "Windows API error: " + hresult_text(system, failure.code);
}

// The answer of one pick on this thread; none when the thread must end without answering.
// Everything made here is gone when it returns.
std::optional<PickerMessage> pick_on_this_thread() {
  CaptureSystem& system = capture_system().get();
  const Hresult initialised = system.initialize_sta();
  if (initialised < 0 && initialised != kRpcEChangedMode)
    return PickerError{"Failed to initialize COM: " + hresult_text(system, initialised)};
  Apartment apartment(system, initialised >= 0);

  OwnerWindow owner(system);
  PickResult picked = pick_item(system, owner);
  if (!picked) return PickerError{failure_text(system, picked.error())};
  if (!*picked) return PickerError{kUserCanceledThePicker};

  auto targets = get_all_targets();
  if (!targets) return std::nullopt;
  std::optional<uint32_t> id = match(system, **picked, *targets);
  picked->reset();
  owner.destroy();
  system.discard_messages();
  if (id) return PickedTargetId{*id};
  return NoPickedTarget{};
}

}  // namespace

void picker_thread_main(PickerSender sender) noexcept {
  try {
    if (std::optional<PickerMessage> answer = pick_on_this_thread())
      sender.set_value(std::move(*answer));
  } catch (...) {
    // Nothing may leave a thread's entry: the sender goes unanswered and closes the channel.
  }
}

tl::expected<std::vector<CaptureTarget>, std::string> show_target_picker() {
  PickerSender sender;
  std::future<PickerMessage> receiver = sender.get_future();
  try {
    std::thread(picker_thread_main, std::move(sender)).detach();
  } catch (const std::system_error&) {
    // No thread: the sender went with the thread's arguments and the channel is closed.
  }
  PickerMessage message;
  try {
    message = receiver.get();
  } catch (const std::future_error&) {
    return tl::unexpected(std::string(kPickerChannelClosed));
  }
  if (auto* error = std::get_if<PickerError>(&message)) return tl::unexpected(error->text);
  std::vector<CaptureTarget> picked;
  if (auto* target = std::get_if<PickedTargetId>(&message)) {
    auto targets = get_all_targets();
    if (!targets) throw platform::Panic(targets.error());
    for (CaptureTarget& candidate : *targets) {
      if (candidate.id == target->id) {
        picked.push_back(std::move(candidate));
        break;
      }
    }
  }
  return picked;
}

tl::expected<std::vector<CaptureTarget>, std::string> run_target_picker() {
  return show_target_picker();
}

}  // namespace framegrab
