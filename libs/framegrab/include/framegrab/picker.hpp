#pragma once
// The system capture picker. A pick runs on a thread of its own (its own apartment, owner window
// and message loop) while the calling thread waits for its one answer.

#include <cstdint>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "framegrab/targets.hpp"

namespace framegrab {

inline constexpr char kUserCanceledThePicker[] = "User canceled the picker";
inline constexpr char kPickerChannelClosed[] = "Picker thread channel closed unexpectedly";
inline constexpr char kPickerWindowNotMade[] =
    "Windows API error: the picker's owner window could not be made";

// The picker thread's answer: an error text, the id of the matching target, or no target.
struct PickerError {
  std::string text;
  bool operator==(const PickerError&) const = default;
};
struct PickedTargetId {
  uint32_t id = 0;
  bool operator==(const PickedTargetId&) const = default;
};
struct NoPickedTarget {
  bool operator==(const NoPickedTarget&) const = default;
};
using PickerMessage = std::variant<PickerError, PickedTargetId, NoPickedTarget>;

// The sending end of the one-message channel. Destroyed without a message (the thread ended
// without answering), it closes the channel.
using PickerSender = std::promise<PickerMessage>;

// The picker thread's body: shows the picker, matches the picked item against the targets and
// sends the answer once everything it made is gone again. No exception leaves it; a failure it
// cannot answer (the target listing failed) ends it without a message.
void picker_thread_main(PickerSender sender) noexcept;

// Runs one pick on a new detached thread and waits for its answer without a time limit: the
// picked target (listed again on this thread), an empty list when nothing matched, or the error
// text of the pick. A listing that fails on this thread panics with the listing's text.
[[nodiscard]] tl::expected<std::vector<CaptureTarget>, std::string> show_target_picker();

// The library's entry for a pick.
[[nodiscard]] tl::expected<std::vector<CaptureTarget>, std::string> run_target_picker();

}  // namespace framegrab
