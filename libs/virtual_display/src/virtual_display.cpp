#include "virtual_display/virtual_display.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/error.hpp"
#include "worker.hpp"

namespace vdisplay {

VirtualDisplayManager::VirtualDisplayManager(WorkerOptions options)
    : channel_(std::make_shared<CommandChannel>(kCommandCapacity)) {
  try {
    std::thread(worker_main, channel_, std::move(options)).detach();  // never joined
  } catch (const std::system_error&) {
    throw platform::Panic("failed to spawn thread");
  }
}

VirtualDisplayManager& virtual_display_manager() {
  static std::once_flag once;
  static VirtualDisplayManager* manager = nullptr;
  // A start that throws leaves the flag unset, so the next call tries again.
  std::call_once(once, [] { manager = new VirtualDisplayManager(); });  // outlives exit()
  return *manager;
}

VirtualDisplay VirtualDisplay::create() {
  return VirtualDisplay(virtual_display_manager().channel());
}

// The command is built in a named local before it is awaited, and the reply's two ends are kept
// apart: g++ 12 mishandles structured bindings and destroys temporaries of a co_await
// expression twice.
template <class Reply, class Command>
asio::awaitable<std::optional<Reply>> send_command(CommandChannel& channel, Command& command,
                                                   platform::OneshotReceiver<Reply>& answer) {
  VirtualDisplayCommand queued(std::move(command));
  // false: the worker is gone and the command went with its reply; the wait below sees none.
  bool sent = co_await channel.send(std::move(queued));
  (void)sent;
  std::optional<Reply> reply = co_await answer.wait();
  co_return reply;
}

asio::awaitable<bool> VirtualDisplay::check_driver_installed() const {
  auto ends = platform::make_oneshot<bool>();
  CheckDriverInstalled command{std::move(ends.first)};
  std::optional<bool> reply = co_await send_command(*channel_, command, ends.second);
  co_return reply.value_or(false);
}

asio::awaitable<std::optional<uint32_t>> VirtualDisplay::add_virtual_display(
    const VirtualDisplayParams& params) {
  auto ends = platform::make_oneshot<std::optional<uint32_t>>();
  AddVirtualDisplay command{params, std::move(ends.first)};
  std::optional<std::optional<uint32_t>> reply =
      co_await send_command(*channel_, command, ends.second);
  co_return reply.value_or(std::nullopt);
}

asio::awaitable<std::vector<uint32_t>> VirtualDisplay::get_virtual_display_ids() const {
  auto ends = platform::make_oneshot<std::vector<uint32_t>>();
  GetVirtualDisplayIds command{std::move(ends.first)};
  std::optional<std::vector<uint32_t>> reply =
      co_await send_command(*channel_, command, ends.second);
  co_return reply.value_or(std::vector<uint32_t>{});
}

asio::awaitable<void> VirtualDisplay::remove_virtual_display(uint32_t display_id) {
  auto ends = platform::make_oneshot<Unit>();
  RemoveVirtualDisplay command{display_id, std::move(ends.first)};
  std::optional<Unit> reply = co_await send_command(*channel_, command, ends.second);
  (void)reply;
}

asio::awaitable<void> VirtualDisplay::remove_all_virtual_displays() {
  auto ends = platform::make_oneshot<Unit>();
  RemoveAllVirtualDisplays command{std::move(ends.first)};
  std::optional<Unit> reply = co_await send_command(*channel_, command, ends.second);
  (void)reply;
}

}  // namespace vdisplay
