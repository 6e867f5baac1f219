// The worker thread and its command handlers.
#include "worker.hpp"

#include <thread>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <tl/expected.hpp>

#include "logging/log.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "virtual_display/commands.hpp"
#include "virtual_display/driver_client.hpp"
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
  LiveDisplayStorage storage_;
  std::optional<DriverClient> driver_;
};

}  // namespace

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

}  // namespace vdisplay
