// The worker against the fake driver on a real socket, with an in-memory desktop: the commands
// as the bridge's tasks send them, the lines printed, the bytes the driver received and
// storage.yml.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <future>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "fake_driver.hpp"
#include "platform/sim_displays.hpp"
#include "platform/socket_folder.hpp"
#include "run_on.hpp"
#include "test_support.hpp"
#include "virtual_display/commands.hpp"
#include "virtual_display/driver_client.hpp"
#include "virtual_display/virtual_display.hpp"

// Passed to posix_spawn, so the driver process gets the environment of the test.
extern char** environ;

namespace vdisplay {
namespace {

using namespace testing_support;
using fake_driver::FakeDriver;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// The state request is a bare JSON string, so the quotes are part of the bytes the driver
// receives.
const std::string kState = "\"State\"";

// Lets the real serializer write a request with one monitor and cuts the mode list out of it. The
// 8 skips the characters of "modes": and the 3 drops the closing }]} of monitor, list and request,
// so a request ending in "modes":[]}]} gives []. This holds only while modes is the last member of
// a monitor.
std::string modes_json(const std::vector<DriverMode>& modes) {
  std::string notify = request_json(NotifyRequest{{DriverMonitor{0, "", true, modes}}});
  size_t start = notify.find("\"modes\":") + 8;
  return notify.substr(start, notify.size() - start - 3);
}

// The name is inserted as it is, so it must not need JSON escaping. The modes come from
// build_mode_list, so a comparison shows that the monitor carries that list, not that the list is
// right.
std::string monitor_json(uint32_t id, const std::string& name, const VirtualDisplayParams& p) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
         "\",\"enabled\":true,\"modes\":" +
         modes_json(build_mode_list(p.width, p.height, p.refresh_rate)) + "}";
}

// The fake driver as a program of its own on `socket`, killed with this object.
class DriverProcess {
 public:
  DriverProcess(const std::string& socket, std::vector<std::string> options) {
    std::string log = socket + ".log";
    std::vector<std::string> args = {FAKE_DRIVER_PATH, socket, "--log", log};
    args.insert(args.end(), options.begin(), options.end());
    // posix_spawn takes writable char pointers ended by a null one. They point into the strings of
    // args, so args must not change between here and the call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The log file appears once the driver listens.
    for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i)
      std::this_thread::sleep_for(10ms);
    // The wait above ends after 500 looks of 10 ms, about 5 seconds, so a driver that never
    // listens fails here instead of hanging the test.
    EXPECT_TRUE(std::filesystem::exists(log));
  }
  ~DriverProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

// Gives each test its own scratch folder with socket folder and storage path, a captured console
// and a simulated desktop. Tests start a driver and a worker separately, because several need one
// without the other or a certain order. The constructor sets the environment and installs the
// desktop first, so a worker started later finds both.
class DisplayWorker : public ::testing::Test {
 protected:
  DisplayWorker() : storage_path_(use_roaming_folder(dir_)) {
    ::setenv("SKYLOOM_SOCKET_DIR", socket_folder_.c_str(), 1);
    EXPECT_TRUE(platform::prepare_socket_folder());
    platform::SimDesktop desktop;
    platform::SimDisplay primary;
    // The desktop starts with this one display, so the first one added becomes DISPLAY2 with the
    // id 0x10002.
    primary.primary = true;
    desktop.add_display(primary);
    displays_.update([&](platform::SimDesktop& d) { d = desktop; });
    platform::displays().install(&displays_);
  }
  // The process-wide pointer is cleared before the member it points to is destroyed.
  ~DisplayWorker() override { platform::displays().install(nullptr); }

  std::string socket() const { return socket_folder_ + "/virtualdisplaydriver"; }

  // A driver that follows its notifications on the desktop.
  void start_driver(fake_driver::Script script = {}, std::vector<DriverMonitor> monitors = {}) {
    fake_driver::Hooks hooks;
    // Stands in for the system's reaction to the driver: a changed monitor list makes displays
    // appear on or vanish from the simulated desktop. Without it an add finds no new display and
    // gives up.
    hooks.on_notify = [this](const auto& before, const auto& after) {
      displays_.update(
          [&](platform::SimDesktop& d) { fake_driver::follow_monitors(d, before, after); });
    };
    // emplace destroys a driver that is still held before it builds the new one, so at most one of
    // them uses the socket path.
    driver_.emplace(socket(), script, std::move(monitors), hooks);
  }

  // A worker of this test's own; never destroyed, as its thread is never joined.
  VirtualDisplay start_worker(WorkerOptions options = {}) {
    // Shortens the worker's waits to 5 ms unless the test brings its own sleep function.
    if (!options.sleep)
      options.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); };
    static auto* const managers = new std::vector<VirtualDisplayManager*>();  // kept reachable
    managers->push_back(new VirtualDisplayManager(std::move(options)));
    return VirtualDisplay(managers->back()->channel());
  }

  template <class T>
  T run(asio::awaitable<T> call) {
    // Runs the call on the pool and blocks the test thread until it is done; an exception from the
    // call is thrown again by get.
    return asio::co_spawn(pool_, std::move(call), asio::use_future).get();
  }

  // The order of these members matters: the socket folder and the storage path are built from
  // dir_, and driver_ comes after displays_ so that it is destroyed first, as its hook updates
  // that desktop.
  ScratchDir dir_;
  std::string socket_folder_ = dir_ / "sockets";
  std::string storage_path_;
  CapturingConsole console_;
  platform::SimulatedDisplays displays_;
  std::optional<FakeDriver> driver_;
  // Stands in for the bridge's runtime, and like it is never destroyed: the worker may still be
  // handing a reply over to it when the test ends.
  asio::thread_pool& pool_ = runtime();

  static asio::thread_pool& runtime() {
    static auto* const pool = new asio::thread_pool(2);
    return *pool;
  }
};

TEST_F(DisplayWorker, AddsListsAndRemovesMonitors) {
  start_driver();
  VirtualDisplay vd = start_worker();
  const VirtualDisplayParams first{1920, 1080, 0, false, 75, "Glasses"};
  // 0x10002 is 65538, the number that the update line and storage.yml show for monitor 2.
  EXPECT_EQ(run(vd.add_virtual_display(first)), 0x10002u);
  EXPECT_EQ(
      console_.take(),
      (Lines{"Storage path: Some(\"" + storage_path_ + "\")", "No driver connected, trying to load",
             "Successfully connected to driver", "Added Virtual Display: \\\\.\\DISPLAY2",
             "Updating storage VirtualDisplayStorage { displays: {2: 65538} }", "Monitor added."}));
  // One connection carries the state request first and then the notify; the add itself sends no
  // second state request.
  EXPECT_EQ(driver_->received(),
            (Lines{kState, "{\"Notify\":[" + monitor_json(2, "Glasses", first) + "]}"}));
  EXPECT_EQ(read_text(storage_path_), "displays:\n  2: 65538\n");
  // The new display got the requested mode, 75 Hz although the table lists other rates.
  platform::SimDesktop desktop = displays_.desktop();
  ASSERT_EQ(desktop.journal.size(), 1u);
  EXPECT_TRUE(desktop.journal[0].ansi);
  EXPECT_EQ(desktop.journal[0].device, "\\\\.\\DISPLAY2");
  EXPECT_EQ(desktop.journal[0].flags, 9u);
  EXPECT_EQ(desktop.displays[1].frequency, 75u);

  const VirtualDisplayParams second{1024, 768, 0, true, 50, "Right"};
  EXPECT_EQ(run(vd.add_virtual_display(second)), 0x10003u);
  EXPECT_EQ(console_.take(),
            (Lines{"Driver already installed", "Added Virtual Display: \\\\.\\DISPLAY3",
                   "Updating storage VirtualDisplayStorage { displays: {2: 65538, 3: 65539} }",
                   "Monitor added."}));
  // The driver does not answer a notify, so the add can return before the message has been read;
  // wait for the third one before looking at it.
  ASSERT_TRUE(driver_->wait_received(3));
  // A notify carries the full list, so the first monitor is sent again along with the new one.
  EXPECT_EQ(driver_->received().back(), "{\"Notify\":[" + monitor_json(2, "Glasses", first) + "," +
                                            monitor_json(3, "Right", second) + "]}");

  EXPECT_EQ(run(vd.get_virtual_display_ids()), (std::vector<uint32_t>{0x10002, 0x10003}));
  EXPECT_TRUE(run(vd.check_driver_installed()));
  EXPECT_EQ(console_.take(), (Lines{"Driver already installed", "Driver already installed"}));

  // Removal takes the display id, not the monitor id: the map leads from 0x10002 back to monitor
  // 2, and the notify then lists what remains.
  run(vd.remove_virtual_display(0x10002));
  ASSERT_TRUE(driver_->wait_received(4));
  EXPECT_EQ(console_.take(),
            (Lines{"Driver already installed",
                   "Updating storage VirtualDisplayStorage { displays: {3: 65539} }"}));
  EXPECT_EQ(driver_->received().back(), "{\"Notify\":[" + monitor_json(3, "Right", second) + "]}");
  EXPECT_EQ(read_text(storage_path_), "displays:\n  3: 65539\n");

  // A display id without an entry changes nothing, saves nothing and sends nothing.
  size_t sent = driver_->received().size();
  run(vd.remove_virtual_display(0x10001));
  EXPECT_EQ(console_.take(), Lines{"Driver already installed"});
  EXPECT_EQ(run(vd.get_virtual_display_ids()), std::vector<uint32_t>{0x10003});
  console_.take();
  EXPECT_EQ(driver_->received().size(), sent);

  run(vd.remove_all_virtual_displays());
  EXPECT_EQ(console_.take(), (Lines{"Driver already installed",
                                    "Updating storage VirtualDisplayStorage { displays: {} }"}));
  // Waiting for exactly one message more than before also shows that the removal of the unknown id
  // sent nothing.
  ASSERT_TRUE(driver_->wait_received(sent + 1));
  EXPECT_EQ(driver_->received().back(), "{\"Notify\":[]}");
  EXPECT_EQ(read_text(storage_path_), "displays: {}\n");
  EXPECT_TRUE(run(vd.get_virtual_display_ids()).empty());
  EXPECT_EQ(displays_.desktop().displays.size(), 1u);  // the driver took its displays away
  // All the commands above shared the connection that the first one opened.
  EXPECT_EQ(driver_->connections(), 1);
}

TEST_F(DisplayWorker, StartsFromTheDriversListAndTheStoredMap) {
  // Monitor 2 from an earlier run, 3 the driver's own; the file remembers 2 and a gone 9.
  ASSERT_TRUE(platform::file_system().get().create_directories(
      std::string(platform::path_parent(storage_path_))));
  ASSERT_TRUE(platform::replace_file(storage_path_, "displays:\n  2: 777\n  9: 999\n"));
  fake_driver::Script junk;
  junk.junk = true;  // junk, a foreign message and a Changed event come before the answer
  start_driver(junk,
               {DriverMonitor{3, "theirs", true, {}}, DriverMonitor{2, std::nullopt, true, {}}});
  VirtualDisplay vd = start_worker();
  // An id is reported when its monitor is both on the driver's list and in the map. Monitor 2 is
  // in both and gives 777, 3 has no entry, and 9 is not with the driver.
  EXPECT_EQ(run(vd.get_virtual_display_ids()), std::vector<uint32_t>{777});
  EXPECT_EQ(console_.take(),
            (Lines{"Storage path: Some(\"" + storage_path_ + "\")",
                   "No driver connected, trying to load", "Successfully connected to driver"}));
  // The next id is the first free one of the driver's list, not of the Changed event's.
  const VirtualDisplayParams p{800, 600, 0, false, 60, "x"};
  // Monitor ids 2 and 3 are taken, so the new one is 4. Its display id is still 0x10002, because
  // the driver's starting monitors have no displays on the simulated desktop.
  EXPECT_EQ(run(vd.add_virtual_display(p)), 0x10002u);
  // The driver's own monitors go back as they came, including the null name. As the list is
  // complete, leaving them out would remove them.
  EXPECT_EQ(driver_->received().back(),
            "{\"Notify\":[{\"id\":3,\"name\":\"theirs\",\"enabled\":true,\"modes\":[]},"
            "{\"id\":2,\"name\":null,\"enabled\":true,\"modes\":[]}," +
                monitor_json(4, "x", p) + "]}");
  // The entry of the gone monitor 9 survives the save; an add does not prune the map.
  EXPECT_EQ(read_text(storage_path_), "displays:\n  2: 777\n  4: 65538\n  9: 999\n");
}

TEST_F(DisplayWorker, ReadsAnswersInPiecesAndPastAnOversizedMessage) {
  for (auto script :
       {fake_driver::Script{.split_writes = true}, fake_driver::Script{.oversized = true}}) {
    start_driver(script, {DriverMonitor{5, "five", false, {}}});
    VirtualDisplay vd = start_worker();
    EXPECT_TRUE(run(vd.check_driver_installed()));
    Lines lines = console_.take();
    // The path, the attempt and the success: neither the split answer nor the oversized message
    // prints a line of its own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Successfully connected to driver");
    EXPECT_EQ(run(vd.add_virtual_display({640, 480, 0, false, 60, "y"})), 0x10002u);
    // Monitor 5 is known only from the driver's answer, so finding it here, still disabled, shows
    // that the answer was read whole.
    EXPECT_NE(driver_->received().back().find("{\"id\":5,\"name\":\"five\",\"enabled\":false"),
              std::string::npos);
    driver_.reset();
    run(vd.remove_all_virtual_displays());  // no driver: nothing to do
    console_.take();
    // Cuts the desktop back to the primary display, so the add of the next round gets 0x10002
    // again.
    displays_.update([](platform::SimDesktop& d) { d.displays.resize(1); });
  }
}

TEST_F(DisplayWorker, WithoutADriverAnswersTheDefaults) {
  VirtualDisplay vd = start_worker();
  const std::string failure =
      "Failed to connect to driver Failed to connect to driver: Failed to open pipe: No such file "
      "or directory (os error 2)";
  EXPECT_FALSE(run(vd.check_driver_installed()));
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), std::nullopt);
  EXPECT_TRUE(run(vd.get_virtual_display_ids()).empty());
  run(vd.remove_virtual_display(1));
  run(vd.remove_all_virtual_displays());
  Lines expected = {"Storage path: Some(\"" + storage_path_ + "\")"};
  // Five commands were sent and each one tries to connect anew, so the pair of lines repeats,
  // while the storage path is printed once per worker.
  for (int i = 0; i < 5; ++i) {
    expected.push_back("No driver connected, trying to load");
    expected.push_back(failure);
  }
  EXPECT_EQ(console_.take(), expected);
  // The file is created when the worker starts, whether or not a driver can be reached.
  EXPECT_EQ(read_text(storage_path_), "displays: {}\n");
  EXPECT_EQ(displays_.desktop().journal.size(), 0u);
}

TEST_F(DisplayWorker, GivesUpOnASilentOrClosingDriverAndClosesThePipe) {
  // The first driver never answers and runs into the time limit. The second closes the pipe after
  // one message, which has to be reported at once as a broken pipe and not as a timeout.
  const struct {
    fake_driver::Script script;
    std::string failure;
  } cases[] = {
      {{.silent = true}, "Did not get a response in time (200ms)"},
      {{.silent = true, .close_after = 1}, "Failed to receive message (pipe broken): Pipe closed"},
  };
  for (const auto& c : cases) {
    start_driver(c.script);
    WorkerOptions options;
    // Keeps the test short; the limit in use also appears in the failure text.
    options.reply_limit = 200ms;
    VirtualDisplay vd = start_worker(std::move(options));
    EXPECT_FALSE(run(vd.check_driver_installed()));
    EXPECT_EQ(console_.take(),
              (Lines{"Storage path: Some(\"" + storage_path_ + "\")",
                     "No driver connected, trying to load",
                     "Failed to connect to driver Failed to request state: " + c.failure}));
    // The failed attempt closed its pipe, so the driver sees it go.
    for (int i = 0; i < 200 && driver_->open_connections() > 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(driver_->open_connections(), 0);
    EXPECT_EQ(driver_->received(), Lines{kState});
    // The next command tries again.
    EXPECT_FALSE(run(vd.check_driver_installed()));
    // The second connection shows that a failed attempt is not remembered as final.
    EXPECT_EQ(driver_->connections(), 2);
    console_.take();
    driver_.reset();
  }
}

TEST_F(DisplayWorker, TheRealReplyLimitIsFiveSeconds) {
  start_driver({.silent = true});
  // Started without options, so the worker's built-in reply limit applies.
  VirtualDisplay vd = start_worker();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(vd.check_driver_installed()));
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(console_.take().back(),
            "Failed to connect to driver Failed to request state: Did not get a response in time "
            "(5s)");
}

TEST_F(DisplayWorker, ConnectsAgainWhenTheDriverWasRestarted) {
  start_driver();
  VirtualDisplay vd = start_worker();
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), 0x10002u);
  console_.take();
  // The driver restarts: its connection goes, it comes back knowing its monitors.
  std::vector<DriverMonitor> kept = driver_->monitors();
  driver_.reset();
  std::this_thread::sleep_for(50ms);  // the worker's reader sees the end of the pipe
  EXPECT_FALSE(run(vd.check_driver_installed()));
  EXPECT_EQ(console_.take(),
            (Lines{"No driver connected, trying to load",
                   "Failed to connect to driver Failed to connect to driver: Failed to open pipe: "
                   "No such file or directory (os error 2)"}));
  // The new driver is given the monitors copied from the old one before it was destroyed, as if it
  // had kept them itself.
  start_driver({}, kept);
  EXPECT_TRUE(run(vd.check_driver_installed()));
  // The entry for monitor 2 outlived the lost connection, and the new driver lists that monitor,
  // so its display id is reported again.
  EXPECT_EQ(run(vd.get_virtual_display_ids()), std::vector<uint32_t>{0x10002});
  EXPECT_EQ(console_.take(),
            (Lines{"No driver connected, trying to load", "Successfully connected to driver",
                   "Driver already installed"}));
  // A driver that closes the pipe while staying up: the next command connects again.
  driver_->close_connections();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(run(vd.check_driver_installed()));
  EXPECT_EQ(console_.take(),
            (Lines{"No driver connected, trying to load", "Successfully connected to driver"}));
  // Counts the second driver object alone: one connection after the restart and one after the
  // closed pipe.
  EXPECT_EQ(driver_->connections(), 2);
}

TEST_F(DisplayWorker, GivesUpIdentifyingAfterFiftyLooks) {
  start_driver();
  // The driver takes the monitor but no display appears.
  driver_.reset();
  fake_driver::Hooks none;
  // This driver has no hook, so a notify changes its monitor list but nothing on the desktop.
  driver_.emplace(socket(), fake_driver::Script{}, std::vector<DriverMonitor>{}, none);
  std::vector<std::chrono::milliseconds> sleeps;
  WorkerOptions options;
  // Records each wait instead of sleeping, so 50 looks of 100 ms cost no real 5 seconds.
  options.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
  VirtualDisplay vd = start_worker(std::move(options));
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), std::nullopt);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(50, 100ms));
  console_.take();
  // Nothing is undone: the monitor stays with the driver, without an entry.
  EXPECT_TRUE(run(vd.get_virtual_display_ids()).empty());
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "y"})), std::nullopt);
  // The notify is not answered: the driver may still be reading it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (driver_->monitors().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(driver_->monitors().size(), 2u);
  // Monitor 2 of the first attempt is still on the list, so the second attempt had to take 3.
  EXPECT_EQ(driver_->monitors()[1].id, 3u);
  EXPECT_EQ(read_text(storage_path_), "displays: {}\n");
}

TEST_F(DisplayWorker, DoesNotAddWhenTheDisplaysCannotBeListed) {
  start_driver();
  VirtualDisplay vd = start_worker();
  EXPECT_TRUE(run(vd.check_driver_installed()));
  console_.take();
  // Listing the displays fails from here on. The add needs that list before it sends anything, to
  // tell the new display from the old ones later.
  displays_.update([](platform::SimDesktop& d) { d.fail_enum_monitors = true; });
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), std::nullopt);
  EXPECT_EQ(console_.take(),
            (Lines{"Driver already installed",
                   "Failed to add monitor: Failed to enumerate display monitors"}));
  EXPECT_EQ(driver_->received(), Lines{kState});  // nothing sent
  // Once the displays can be listed again, the add uses the id it would have used.
  displays_.update([](platform::SimDesktop& d) { d.fail_enum_monitors = false; });
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), 0x10002u);
  EXPECT_NE(driver_->received().back().find("{\"id\":2,"), std::string::npos);
  EXPECT_EQ(displays_.desktop().journal.size(), 1u);  // only the new display's mode changed
  EXPECT_EQ(displays_.desktop().journal[0].device, "\\\\.\\DISPLAY2");
}

TEST_F(DisplayWorker, ANotifyThatFailsTakesTheMonitorBack) {
  // The driver stops reading after the state request, so the notify is the message that fails.
  start_driver({.stop_reading_after = 1});
  asio::io_context io;
  auto client = run_on(io, DriverClient::connect(io.get_executor(), "virtualdisplaydriver", 2s));
  ASSERT_TRUE(client) << client.error();
  // notify_added sends the client's local list, so the monitor has to be added there first.
  ASSERT_TRUE(add_local_monitor(client->monitors(), DriverMonitor{2, "x", true, {}}));
  auto sent = run_on(io, client->notify_added(2));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Failed to send message: Broken pipe (os error 32)");
  // The failed send removed the monitor again; otherwise the next notify would carry a monitor
  // whose add was reported as failed.
  EXPECT_TRUE(client->monitors().empty());
  EXPECT_FALSE(client->reader_ended());  // the pipe is broken one way only
}

TEST_F(DisplayWorker, AFailedAddPrintsTheNotifyFailure) {
  start_driver({.stop_reading_after = 1});
  VirtualDisplay vd = start_worker();
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), std::nullopt);
  EXPECT_EQ(console_.take().back(),
            "Failed to notify monitor: Failed to send message: Broken pipe (os error 32)");
  // Just the primary display is left, as the notify never reached the driver.
  EXPECT_EQ(displays_.desktop().displays.size(), 1u);
}

TEST_F(DisplayWorker, AddsOneHundredAndOneDisplaysSentAtOnce) {
  start_driver();
  VirtualDisplay vd = start_worker();
  constexpr int kCalls = 101;  // one more than the command channel holds
  const VirtualDisplayParams params{640, 480, 0, false, 60, "n"};  // borrowed by every call
  std::vector<std::future<std::optional<uint32_t>>> adds;
  // All calls are started before any result is awaited, so they are pending together and one of
  // them may have to wait for room in the channel.
  for (int i = 0; i < kCalls; ++i)
    adds.push_back(asio::co_spawn(pool_, vd.add_virtual_display(params), asio::use_future));
  std::set<uint32_t> ids;
  for (auto& add : adds) {
    auto id = add.get();
    ASSERT_TRUE(id);
    EXPECT_TRUE(ids.insert(*id).second) << *id;
  }
  // 101 different ids with 0x10002 as the lowest and 0x10002 + 100 = 0x10066 as the highest leave
  // no gap, so no call was lost or served twice.
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(*ids.begin(), 0x10002u);
  EXPECT_EQ(*ids.rbegin(), 0x10002u + kCalls - 1);
  EXPECT_EQ(run(vd.get_virtual_display_ids()).size(), static_cast<size_t>(kCalls));
}

TEST_F(DisplayWorker, AWorkerThatCannotStartAnswersTheDefaults) {
  start_driver();
  WorkerOptions options;
  // Throws on the worker's side before it can serve anything. The calls below still have to
  // complete with their defaults instead of waiting forever.
  options.before_runtime = [] { throw std::runtime_error("no runtime"); };
  VirtualDisplay vd = start_worker(std::move(options));
  VirtualDisplay other = vd;  // every object of the manager reaches the same (lost) worker
  EXPECT_FALSE(run(other.check_driver_installed()));
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), std::nullopt);
  EXPECT_TRUE(run(vd.get_virtual_display_ids()).empty());
  run(vd.remove_virtual_display(2));
  run(vd.remove_all_virtual_displays());
  EXPECT_EQ(driver_->connections(), 0);
}

TEST_F(DisplayWorker, ACommandThatThrowsIsAnsweredWithItsDefaultAndTheWorkerGoesOn) {
  start_driver();
  VirtualDisplay vd = start_worker();
  EXPECT_TRUE(run(vd.check_driver_installed()));
  // The displays facility fails inside the add's listing; the worker serves the next command.
  struct Throwing final : platform::SimDesktopStore {
    // Every access to the desktop goes through here, so any use of the displays throws.
    void transact(const std::function<bool(platform::SimDesktop&)>&) override {
      throw std::runtime_error("desktop gone");
    }
  } throwing;
  platform::SimulatedDisplays broken(throwing);
  // Swapped in after the driver is connected, so the failure hits the add and not the connection.
  platform::displays().install(&broken);
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), std::nullopt);
  // Put back before broken goes out of scope, and so that the next add finds a working desktop.
  platform::displays().install(&displays_);
  EXPECT_TRUE(run(vd.check_driver_installed()));
  // The failed add used up no id: the first free display is still 0x10002.
  EXPECT_EQ(run(vd.add_virtual_display({800, 600, 0, false, 60, "x"})), 0x10002u);
}

TEST_F(DisplayWorker, ADriverThatStopsReadingHoldsTheWorkerNoLongerThanTheLimit) {
  // The driver answers State and then reads nothing more, so a notify carrying a display name of
  // 1 MiB cannot be written: the socket's buffer fills and the write waits.
  DriverProcess driver(socket(), {"--stall-after", "1"});
  VirtualDisplay vd = start_worker();
  EXPECT_TRUE(run(vd.check_driver_installed()));
  const VirtualDisplayParams big{800, 600, 0, false, 60, std::string(1 << 20, 'n')};
  auto start = std::chrono::steady_clock::now();
  auto add = asio::co_spawn(pool_, vd.add_virtual_display(big), asio::use_future);
  std::this_thread::sleep_for(200ms);  // the add is writing: the check waits behind it
  auto queued = asio::co_spawn(pool_, vd.check_driver_installed(), asio::use_future);
  // Bounded, so a worker that never gives up on the write fails the test instead of blocking it.
  ASSERT_EQ(add.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(add.get(), std::nullopt);
  // The add may not give up before the 5 second write limit has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  // The pipe was closed with the write, so the command queued behind connects again.
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(queued.get());
  // Read in order, the first "Driver already installed" belongs to the add, then comes its failed
  // write, and the last two lines are the queued check connecting anew. The driver answers the
  // state request again on that new connection.
  EXPECT_EQ(
      console_.take(),
      (Lines{"Storage path: Some(\"" + storage_path_ + "\")", "No driver connected, trying to load",
             "Successfully connected to driver", "Driver already installed",
             "Failed to notify monitor: Failed to send message: Did not finish writing in "
             "time (5s)",
             "No driver connected, trying to load", "Successfully connected to driver"}));
}

TEST_F(DisplayWorker, TrustsNoDriverSocketInAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  start_driver();
  // The folder now belongs to another user id while the driver still listens in it, so ownership
  // is the one thing that has changed.
  ASSERT_EQ(::chown(socket_folder_.c_str(), 65534, 65534), 0);
  VirtualDisplay vd = start_worker();
  EXPECT_FALSE(run(vd.check_driver_installed()));
  EXPECT_EQ(
      console_.take(),
      (Lines{"Storage path: Some(\"" + storage_path_ + "\")", "No driver connected, trying to load",
             "Failed to connect to driver Failed to connect to driver: Failed to open pipe: " +
                 socket_folder_ + " belongs to another user"}));
  // The worker refused before it connected, so the driver saw no connection.
  EXPECT_EQ(driver_->connections(), 0);
  ASSERT_EQ(::chown(socket_folder_.c_str(), ::geteuid(), ::getegid()), 0);
  // Ownership is looked at again on each attempt, so the same worker connects once the folder is
  // given back.
  EXPECT_TRUE(run(vd.check_driver_installed()));
}

}  // namespace
}  // namespace vdisplay
