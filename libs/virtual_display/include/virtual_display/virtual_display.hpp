#pragma once
// The virtual-display API: VirtualDisplay objects, which the UI holds, and the one worker thread
// that serves their commands. Every VirtualDisplay shares one bounded command channel to the
// worker; a call sends its command with a one-shot reply and awaits the reply, so no thread of
// the caller's runtime ever blocks. The worker is made on the first VirtualDisplay and never
// stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/channel.hpp"
#include "virtual_display/params.hpp"

namespace vdisplay {

using Unit = std::monostate;

struct AddVirtualDisplay {
  VirtualDisplayParams params;
  platform::OneshotSender<std::optional<uint32_t>> reply;
};
struct RemoveAllVirtualDisplays {
  platform::OneshotSender<Unit> reply;
};
struct RemoveVirtualDisplay {
  uint32_t display_id = 0;
  platform::OneshotSender<Unit> reply;
};
struct GetVirtualDisplayIds {
  platform::OneshotSender<std::vector<uint32_t>> reply;
};
struct CheckDriverInstalled {
  platform::OneshotSender<bool> reply;
};
using VirtualDisplayCommand =
    std::variant<AddVirtualDisplay, RemoveAllVirtualDisplays, RemoveVirtualDisplay,
                 GetVirtualDisplayIds, CheckDriverInstalled>;

inline constexpr size_t kCommandCapacity = 100;
using CommandChannel = platform::BoundedChannel<VirtualDisplayCommand>;

// How a worker reaches the outside. The defaults are the real ones; tests change them for a
// worker of their own.
struct WorkerOptions {
  std::string pipe_name = "virtualdisplaydriver";
  std::chrono::milliseconds reply_limit = std::chrono::seconds(5);
  // Blocks the worker thread between two looks for a new display; empty: sleep_for.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs on the worker thread before its runtime is built; a throw there loses the worker.
  std::function<void()> before_runtime;
};

// A command channel and the detached thread that serves it. Never destroyed while its thread
// runs: the process-wide one lives until the process ends, tests leak theirs.
class VirtualDisplayManager {
 public:
  explicit VirtualDisplayManager(WorkerOptions options = {});
  VirtualDisplayManager(const VirtualDisplayManager&) = delete;
  VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

  const std::shared_ptr<CommandChannel>& channel() const { return channel_; }

 private:
  std::shared_ptr<CommandChannel> channel_;
};

// The process-wide manager, started by the first call (concurrent first callers wait for it).
// Panics "failed to spawn thread" when the thread cannot start; a later call tries again.
VirtualDisplayManager& virtual_display_manager();

// The UI's object. Its calls answer their defaults (false, none, no ids, nothing) when the worker
// is gone; none of them fails.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}

  // VirtualDisplay::new: a handle to the process-wide worker, started on first use.
  static VirtualDisplay create();

  asio::awaitable<bool> check_driver_installed() const;
  // The parameters are borrowed until the call completes (the bridge keeps them for it).
  asio::awaitable<std::optional<uint32_t>> add_virtual_display(const VirtualDisplayParams& params);
  asio::awaitable<std::vector<uint32_t>> get_virtual_display_ids() const;
  asio::awaitable<void> remove_virtual_display(uint32_t display_id);
  asio::awaitable<void> remove_all_virtual_displays();

 private:
  std::shared_ptr<CommandChannel> channel_;
};

}  // namespace vdisplay
