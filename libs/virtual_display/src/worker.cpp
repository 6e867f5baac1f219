// The worker thread, its command handlers and the VirtualDisplay calls that reach it.

#include <thread>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <tl/expected.hpp>

#include "logging/log.hpp"
#include "platform/console.hpp"
#include "platform/displays.hpp"
#include "platform/error.hpp"
#include "virtual_display/commands.hpp"
#include "virtual_display/driver_client.hpp"
#include "virtual_display/lib.hpp"
#include "virtual_display/storage.hpp"

namespace vdisplay {
namespace {

constexpr std::string_view kLogTarget = "virtual_display";
constexpr int kIdentifyAttempts = 50;
constexpr std::chrono::milliseconds kIdentifyPause(100);

using platform::print_line;

std::string failure_text(std::exception_ptr failure) {
  return platform::failure_text(failure).value_or("unknown failure");
}

// The Windows displays as the monitor lookup lists them: every monitor handle whose monitor info
// and current settings can be read, in enumeration order. Only the id and the device name are
// needed here, so the scale and the friendly name are not asked for.
tl::expected<std::vector<DisplayEntry>, std::string> list_displays() {
  platform::Displays& displays = platform::displays().get();
  auto handles = displays.enum_display_monitors();
  if (!handles) return tl::unexpected(std::string("Failed to enumerate display monitors"));
  std::vector<DisplayEntry> out;
  out.reserve(handles->size());
  for (platform::MonitorHandle handle : *handles) {
    auto info = displays.get_monitor_info(handle);
    if (!info) continue;
    if (!displays.enum_display_settings(info->device, platform::kEnumCurrentSettings)) continue;
    out.push_back(DisplayEntry{static_cast<uint32_t>(handle), info->device});
  }
  return out;
}

// The state the worker owns for its whole life: the storage path, the driver slot and the live
// map. Only the worker thread touches it, one command at a time, so the driver slot needs no lock.
class Worker {
 public:
  explicit Worker(WorkerOptions options)
      : options_(std::move(options)), storage_path_(storage_file_path()) {
    print_line(fmt::format("Storage path: {}", debug_path(storage_path_)));
    storage_ = load_display_storage(storage_path_);
  }

  // Serves commands one at a time, in the channel's order, until the channel closes. A command
  // that fails goes with its reply, so its caller answers the default; the next one is served.
  asio::awaitable<void> run(CommandChannel& channel) {
    for (;;) {
      std::optional<VirtualDisplayCommand> command = co_await channel.receive();
      if (!command) co_return;
      std::exception_ptr failure;
      try {
        co_await std::visit([this](auto& c) { return handle(c); }, *command);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure)
        logging::error(kLogTarget, "virtual display command failed: {}", failure_text(failure));
    }
  }

 private:
  void pause(std::chrono::milliseconds time) {
    if (options_.sleep)
      options_.sleep(time);
    else
      std::this_thread::sleep_for(time);
  }

  // Connects when the slot is empty, or when the pipe of the client in it is gone (the driver
  // was restarted or upgraded, or stopped reading): a dead client is dropped and the connection
  // made again.
  asio::awaitable<void> ensure_driver_connected() {
    if (driver_ && !driver_->connected()) driver_.reset();
    if (driver_) {
      print_line("Driver already installed");
      co_return;
    }
    print_line("No driver connected, trying to load");
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto client =
        co_await DriverClient::connect(executor, options_.pipe_name, options_.reply_limit);
    if (!client) {
      print_line(fmt::format("Failed to connect to driver {}", client.error()));
      co_return;
    }
    print_line("Successfully connected to driver");
    driver_.emplace(std::move(*client));
  }

  asio::awaitable<void> notify_or_print() {
    if (auto sent = co_await driver_->notify(); !sent)
      print_line(fmt::format("Failed to notify monitor: {}", sent.error()));
  }

  asio::awaitable<void> handle(CheckDriverInstalled& c) {
    co_await ensure_driver_connected();
    c.reply.send(driver_.has_value());
  }

  asio::awaitable<void> handle(GetVirtualDisplayIds& c) {
    co_await ensure_driver_connected();
    std::vector<uint32_t> ids;
    if (driver_) ids = display_ids_for_monitors(driver_->monitors(), storage_);
    c.reply.send(std::move(ids));
  }

  asio::awaitable<void> handle(AddVirtualDisplay& c) {
    co_await ensure_driver_connected();
    std::optional<uint32_t> id = co_await add(c.params);
    c.reply.send(id);
  }

  asio::awaitable<std::optional<uint32_t>> add(const VirtualDisplayParams& params) {
    if (!driver_) co_return std::nullopt;
    std::vector<DriverMonitor>& monitors = driver_->monitors();
    uint32_t monitor_id = choose_monitor_id(monitors);
    DriverMonitor monitor{monitor_id, params.name, true,
                          build_mode_list(params.width, params.height, params.refresh_rate)};
    // Without the displays from before, a physical display could be taken for the new one (and
    // get its mode changed): stop before anything is added.
    auto before = list_displays();
    if (!before) {
      print_line(fmt::format("Failed to add monitor: {}", before.error()));
      co_return std::nullopt;
    }
    if (auto added = add_local_monitor(monitors, std::move(monitor)); !added) {
      print_line(fmt::format("Failed to add monitor: {}", added.error()));
      co_return std::nullopt;
    }
    if (auto sent = co_await driver_->notify_added(monitor_id); !sent) {
      print_line(fmt::format("Failed to notify monitor: {}", sent.error()));
      co_return std::nullopt;
    }
    std::optional<DisplayEntry> found;
    for (int attempt = 0; attempt < kIdentifyAttempts && !found; ++attempt) {
      if (auto now = list_displays()) {
        if (const DisplayEntry* entry = find_new_display(*before, *now)) {
          found = *entry;
          break;
        }
      }
      pause(kIdentifyPause);  // blocks the worker, as the driver needs the time
    }
    if (!found) co_return std::nullopt;
    print_line(fmt::format("Added Virtual Display: {}", found->device_name));
    storage_.displays.insert_or_assign(monitor_id, found->display_id);
    save_display_storage(storage_path_, storage_);
    if (!set_display_mode(*found, params)) print_line("Failed to change mode");
    print_line("Monitor added.");
    co_return found->display_id;
  }

  asio::awaitable<void> handle(RemoveVirtualDisplay& c) {
    co_await ensure_driver_connected();
    if (driver_) {
      auto& map = storage_.displays;
      auto it = std::find_if(map.begin(), map.end(),
                             [&](const auto& entry) { return entry.second == c.display_id; });
      if (it != map.end()) {
        uint32_t monitor_id = it->first;
        std::erase_if(driver_->monitors(),
                      [&](const DriverMonitor& m) { return m.id == monitor_id; });
        map.erase(it);
        save_display_storage(storage_path_, storage_);
        co_await notify_or_print();
      }
    }
    c.reply.send(Unit{});
  }

  asio::awaitable<void> handle(RemoveAllVirtualDisplays& c) {
    co_await ensure_driver_connected();
    if (driver_) {
      driver_->monitors().clear();
      storage_.displays.clear();
      save_display_storage(storage_path_, storage_);
      co_await notify_or_print();
    }
    c.reply.send(Unit{});
  }

  WorkerOptions options_;
  std::optional<std::string> storage_path_;
  VirtualDisplayStorage storage_;
  std::optional<DriverClient> driver_;
};

// The thread's entry. Nothing leaves it: when the worker cannot start or its runtime stops, the
// channel closes and every caller answers its default from then on.
void worker_main(std::shared_ptr<CommandChannel> channel, WorkerOptions options) noexcept {
  try {
    std::function<void()> before_runtime = std::move(options.before_runtime);
    Worker worker(std::move(options));
    if (before_runtime) before_runtime();
    asio::io_context runtime(1);
    auto work = asio::make_work_guard(runtime);  // the loop waits in our channel, not in Asio
    asio::co_spawn(runtime, worker.run(*channel), [&](std::exception_ptr failure) {
      if (failure)
        logging::error(kLogTarget, "virtual display worker failed: {}", failure_text(failure));
      runtime.stop();
    });
    runtime.run();
  } catch (...) {
    logging::error(kLogTarget, "virtual display worker failed: {}",
                   failure_text(std::current_exception()));
  }
  try {
    channel->close_and_clear();
  } catch (...) {
  }
}

}  // namespace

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
