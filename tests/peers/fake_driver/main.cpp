// The fake driver as a program of its own, for tests that load the library as the UI does:
//
//   fake_driver <socket path> [--silent] [--close-at-once] [--split] [--junk] [--oversized]
//               [--close-after N] [--stall-after N] [--state FILE] [--log FILE]
//
// It follows every Notify on the simulated desktop file that SKYLOOM_SIM_DISPLAYS names, keeps
// its monitor list in the state file (so a restarted driver knows its monitors), appends each
// received message as one line to the log file, and runs until it is killed. The log file is
// created once it listens.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "fake_driver.hpp"
#include "platform/sim_desktop_file.hpp"

namespace {

std::vector<vdisplay::DriverMonitor> load_state(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (!text.empty() && text.back() == vdisplay::kMessageEnd) text.pop_back();
  auto message = vdisplay::parse_driver_message(text);
  if (!message) return {};
  return std::get<vdisplay::StateReply>(*message).monitors;
}

void save_state(const std::string& path, const std::vector<vdisplay::DriverMonitor>& monitors) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << vdisplay::message_bytes(vdisplay::StateReply{monitors});
  }
  std::rename(temp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fake_driver <socket path> [options]\n";
    return 2;
  }
  std::string socket = argv[1], state, log;
  fake_driver::Script script;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--silent")
      script.silent = true;
    else if (arg == "--close-at-once")
      script.close_at_once = true;
    else if (arg == "--split")
      script.split_writes = true;
    else if (arg == "--junk")
      script.junk = true;
    else if (arg == "--oversized")
      script.oversized = true;
    else if (arg == "--close-after")
      script.close_after = std::atoi(value().c_str());
    else if (arg == "--stall-after")
      script.stall_after = std::atoi(value().c_str());
    else if (arg == "--state")
      state = value();
    else if (arg == "--log")
      log = value();
    else {
      std::cerr << "fake_driver: unknown option " << arg << "\n";
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  const char* desktop = std::getenv("SKYLOOM_SIM_DISPLAYS");
  std::mutex log_mutex;
  fake_driver::Hooks hooks;
  hooks.on_notify = [&](const auto& before, const auto& after) {
    if (desktop) {
      platform::update_sim_desktop_file(desktop, [&](platform::SimDesktop& d) {
        fake_driver::follow_monitors(d, before, after);
        return true;
      });
    }
    if (!state.empty()) save_state(state, after);
  };
  hooks.on_message = [&](std::string_view message) {
    if (log.empty()) return;
    std::lock_guard lock(log_mutex);
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << message << '\n';
  };
  std::vector<vdisplay::DriverMonitor> monitors;
  if (!state.empty()) monitors = load_state(state);
  fake_driver::FakeDriver driver(socket, script, monitors, hooks);
  if (!log.empty()) std::ofstream(log, std::ios::binary | std::ios::app);
  for (;;) ::pause();
}
