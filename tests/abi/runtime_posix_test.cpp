// What the library prints and which threads it starts, observed from outside the process's
// calls: standard output and /proc.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_dart.hpp"

namespace fake_ui {
namespace {

constexpr std::string_view kWarning =
    "Fail to post message to Dart. (If happen during Flutter hot restart, this may not be a "
    "problem.)\n";

// Sends file descriptor 1 to a file for the life of the object.
class StdoutCapture {
 public:
  StdoutCapture() {
    char name[] = "/tmp/skyloom-stdout-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    ::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd_, 1);
  }
  ~StdoutCapture() {
    ::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the text holds `what` `times` times.
  bool wait_for(std::string_view what, int times) const {
    for (int i = 0; i < 500; ++i) {
      std::string t = text();
      int found = 0;
      for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++found;
      if (found >= times) return found == times;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

TEST(PostWarning, IsPrintedWhenNoPostFunctionIsStored) {
  StdoutCapture out;
  core().dispatch_primary(50, new_port(), nullptr, 0, 0);
  EXPECT_TRUE(out.wait_for(kWarning, 1)) << out.text();
}

TEST(PostWarning, IsPrintedOncePerRefusedMessage) {
  install_fake_dart();
  int64_t refused = new_port();
  refuse_port(refused);
  StdoutCapture out;
  call_primary(50, refused, {});
  call_primary(50, refused, {0x01});  // the panicked call's report is refused too
  EXPECT_TRUE(out.wait_for(kWarning, 2)) << out.text();
}

TEST(PostWarning, IsNotPrintedAfterShutdown) {
  install_fake_dart();
  core().new_shutdown_callback()();
  StdoutCapture out;
  int64_t port = new_port();
  call_primary(50, port, {});
  EXPECT_TRUE(stays_silent(port, std::chrono::milliseconds(300)));
  EXPECT_EQ(out.text().find("Fail to post"), std::string::npos);
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(BridgeRuntime, IsCreatedOnceWhenFirstCallsRace) {
  ::setenv("SKYLOOM_SIM_PROCESSORS", "3", 1);
  install_fake_dart();
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
  int before = thread_count();
  constexpr int kCallers = 8;
  std::vector<int64_t> ports;
  for (int i = 0; i < kCallers; ++i) ports.push_back(new_port());
  {
    std::barrier start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        call_primary(50, ports[i], {});
      });
    for (auto& t : callers) t.join();
  }
  for (int64_t port : ports) EXPECT_TRUE(next_message(port)) << port;
  // Three pool threads and three async-runtime threads, once.
  EXPECT_EQ(thread_count() - before, 6);
}

}  // namespace
}  // namespace fake_ui
