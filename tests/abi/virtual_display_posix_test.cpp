// The virtual-display calls (ids 33-38) as the UI makes them, against the fake driver program
// on the driver's socket and a simulated desktop file that the driver changes: the bytes
// posted, the lines printed on standard output, the messages the driver received and
// storage.yml. Each case needs a process of its own (one worker per process).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

extern char** environ;

namespace fake_ui {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr int32_t kAdd = 33, kCheck = 34, kIds = 35, kNew = 36, kRemoveAll = 37, kRemove = 38;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Lines split_lines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

Bytes params(uint32_t w, uint32_t h, uint32_t rate, std::string_view name) {
  return cat({u32_bytes(w), u32_bytes(h), u32_bytes(7), {0x01}, u32_bytes(rate), wire_text(name)});
}

Bytes ids(std::initializer_list<uint32_t> list) {
  Bytes out = i32_bytes(static_cast<int32_t>(list.size()));
  for (uint32_t id : list) out = cat({out, u32_bytes(id)});
  return out;
}

const std::string kNoDriver = "No driver connected, trying to load";
const std::string kConnected = "Successfully connected to driver";
const std::string kInstalled = "Driver already installed";

// A folder for the socket, the desktop file, the roaming folder and the driver's files; standard
// output goes to a file while the case runs.
class VirtualDisplayCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-vd-XXXXXX";
    dir_ = ::mkdtemp(name);
    ::setenv("SKYLOOM_SOCKET_DIR", dir_.c_str(), 1);
    ::setenv("SKYLOOM_SIM_DISPLAYS", (dir_ + "/desktop.json").c_str(), 1);
    ::setenv("APPDATA", (dir_ + "/Roaming").c_str(), 1);
    std::ofstream(dir_ + "/desktop.json")
        << R"({"displays":[{"device":"\\\\.\\DISPLAY1","handle":65537,"primary":true}]})";
    std::fflush(stdout);
    saved_stdout_ = ::dup(1);
    int out = ::open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::close(out);
    install_fake_dart();
  }
  void TearDown() override {
    stop_driver();
    std::fflush(stdout);
    ::dup2(saved_stdout_, 1);
    ::close(saved_stdout_);
    // What went to the file, failure reports among it, goes to the real output after all.
    std::fputs(read_file(dir_ + "/stdout").c_str(), stdout);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string storage_path() const { return dir_ + "/Roaming/skyloom/config/storage.yml"; }
  std::string driver_log() const { return dir_ + "/driver.log"; }

  // The lines printed since the last call.
  Lines printed() {
    std::fflush(stdout);
    Lines all = split_lines(read_file(dir_ + "/stdout"));
    Lines out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return out;
  }
  // The driver's log once it holds at least `count` lines (it writes after handling a message).
  Lines driver_received(size_t count = 0) {
    for (int i = 0; i < 500 && split_lines(read_file(driver_log())).size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return split_lines(read_file(driver_log()));
  }

  void start_driver(std::vector<std::string> options = {}) {
    fs::remove(driver_log());
    std::vector<std::string> args = {FAKE_DRIVER_PATH, dir_ + "/virtualdisplaydriver",
                                     "--state",        dir_ + "/driver.state",
                                     "--log",          driver_log()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&driver_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 500 && !fs::exists(driver_log()); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(driver_log()));
  }
  void stop_driver() {
    if (driver_ <= 0) return;
    ::kill(driver_, SIGKILL);
    ::waitpid(driver_, nullptr, 0);
    driver_ = 0;
  }

  uint64_t new_display() {
    Bytes made = call_and_wait(kNew, {});
    EXPECT_EQ(made.size(), 13u);
    EXPECT_EQ(Bytes(made.begin() + 9, made.end()), i32_bytes(64));
    return read_u64(made, 1);
  }
  // A call on the object: the handle with one more reference, as the UI passes it.
  Bytes call(int32_t id, uint64_t object, const Bytes& args = {}) {
    using RefEntry = void (*)(uint64_t);
    reinterpret_cast<RefEntry>(core_symbol("opaque_retain_VirtualDisplay"))(object);
    return call_and_wait(id, cat({u64_bytes(object), args}));
  }

  std::string dir_;
  int saved_stdout_ = -1;
  size_t seen_ = 0;
  pid_t driver_ = 0;
};

TEST_F(VirtualDisplayCalls, AddListRemoveThroughTheDriver) {
  start_driver();
  uint64_t vd = new_display();
  EXPECT_EQ(call(kCheck, vd), ok({0x01}));
  EXPECT_EQ(call(kAdd, vd, params(1920, 1080, 75, "Left")), ok(cat({kSome, u32_bytes(65538)})));
  EXPECT_EQ(call(kAdd, vd, params(1024, 768, 75, "Right")), ok(cat({kSome, u32_bytes(65539)})));
  EXPECT_EQ(call(kIds, vd), ok(ids({65538, 65539})));
  EXPECT_EQ(call(kRemove, vd, u32_bytes(65538)), kOk);
  EXPECT_EQ(call(kIds, vd), ok(ids({65539})));
  EXPECT_EQ(read_file(storage_path()), "displays:\n  3: 65539\n");
  EXPECT_EQ(call(kRemoveAll, vd), kOk);
  EXPECT_EQ(call(kIds, vd), ok(ids({})));
  EXPECT_EQ(
      printed(),
      (Lines{"Storage path: Some(\"" + storage_path() + "\")", kNoDriver, kConnected, kInstalled,
             "Added Virtual Display: \\\\.\\DISPLAY2",
             "Updating storage VirtualDisplayStorage { displays: {2: 65538} }", "Monitor added.",
             kInstalled, "Added Virtual Display: \\\\.\\DISPLAY3",
             "Updating storage VirtualDisplayStorage { displays: {2: 65538, 3: 65539} }",
             "Monitor added.", kInstalled, kInstalled,
             "Updating storage VirtualDisplayStorage { displays: {3: 65539} }", kInstalled,
             kInstalled, "Updating storage VirtualDisplayStorage { displays: {} }", kInstalled}));
  Lines received = driver_received(5);
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0], "\"State\"");
  EXPECT_EQ(received[1].rfind("{\"Notify\":[{\"id\":2,\"name\":\"Left\",\"enabled\":true,\"modes\":"
                              "[{\"width\":4096,",
                              0),
            0u)
      << received[1];
  EXPECT_NE(received[2].find("{\"id\":3,\"name\":\"Right\""), std::string::npos);
  EXPECT_NE(received[2].find("{\"width\":1024,\"height\":768,\"refresh_rates\":[75]}]}]}"),
            std::string::npos);
  EXPECT_EQ(received[3].rfind("{\"Notify\":[{\"id\":3,", 0), 0u) << received[3];
  EXPECT_EQ(received[4], "{\"Notify\":[]}");
  EXPECT_EQ(read_file(storage_path()), "displays: {}\n");
  // The mode changes the library asked of the simulated desktop, through the ANSI call, and the
  // displays the driver took away again.
  std::string desktop = read_file(dir_ + "/desktop.json");
  size_t journal = desktop.find("\"journal\"");
  ASSERT_NE(journal, std::string::npos) << desktop;
  std::string changes = desktop.substr(journal);
  for (const char* part :
       {"\"ansi\": true", "\"device\": \"\\\\\\\\.\\\\DISPLAY2\"",
        "\"device\": \"\\\\\\\\.\\\\DISPLAY3\"", "\"flags\": 9", "\"frequency\": 75"})
    EXPECT_NE(changes.find(part), std::string::npos) << part << "\n" << changes;
  EXPECT_EQ(desktop.substr(0, journal).find("DISPLAY2"), std::string::npos);
}

TEST_F(VirtualDisplayCalls, WithoutTheDriverEveryCallAnswersItsDefault) {
  uint64_t vd = new_display();
  EXPECT_EQ(call(kCheck, vd), ok({0x00}));
  EXPECT_EQ(call(kAdd, vd, params(1920, 1080, 60, "x")), ok(kNone));
  EXPECT_EQ(call(kIds, vd), ok(ids({})));
  EXPECT_EQ(call(kRemove, vd, u32_bytes(1)), kOk);
  EXPECT_EQ(call(kRemoveAll, vd), kOk);
  Lines expected = {"Storage path: Some(\"" + storage_path() + "\")"};
  for (int i = 0; i < 5; ++i) {
    expected.push_back(kNoDriver);
    expected.push_back(
        "Failed to connect to driver Failed to connect to driver: Failed to open pipe: No such "
        "file or directory (os error 2)");
  }
  EXPECT_EQ(printed(), expected);
  EXPECT_EQ(read_file(storage_path()), "displays: {}\n");
}

TEST_F(VirtualDisplayCalls, ASilentDriverIsGivenFiveSeconds) {
  start_driver({"--silent"});
  uint64_t vd = new_display();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(kCheck, vd), ok({0x00}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(printed(), (Lines{"Storage path: Some(\"" + storage_path() + "\")", kNoDriver,
                              "Failed to connect to driver Failed to request state: Did not get a "
                              "response in time (5s)"}));
  EXPECT_EQ(driver_received(), Lines{"\"State\""});
}

TEST_F(VirtualDisplayCalls, ADriverThatRestartsIsConnectedAgain) {
  start_driver({"--junk", "--split"});
  uint64_t vd = new_display();
  EXPECT_EQ(call(kAdd, vd, params(800, 600, 60, "x")), ok(cat({kSome, u32_bytes(65538)})));
  stop_driver();  // killed: its socket file stays behind, nobody listens
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(call(kCheck, vd), ok({0x00}));
  start_driver();
  EXPECT_EQ(call(kCheck, vd), ok({0x01}));
  // The restarted driver knows monitor 2, and the map still has its display.
  EXPECT_EQ(call(kIds, vd), ok(ids({65538})));
  Lines lines = printed();
  ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[6], kNoDriver);
  EXPECT_EQ(lines[7],
            "Failed to connect to driver Failed to connect to driver: Failed to open pipe: "
            "Connection refused (os error 111)");
  EXPECT_EQ(Lines(lines.begin() + 8, lines.end()), (Lines{kNoDriver, kConnected, kInstalled}));
}

TEST_F(VirtualDisplayCalls, ADriverClosingMidWayCostsOneAdd) {
  start_driver({"--close-after", "2"});  // the State request and the first notification
  uint64_t vd = new_display();
  EXPECT_EQ(call(kAdd, vd, params(800, 600, 60, "x")), ok(cat({kSome, u32_bytes(65538)})));
  std::this_thread::sleep_for(200ms);  // the worker's reader sees the pipe end
  EXPECT_EQ(call(kAdd, vd, params(800, 600, 60, "y")), ok(cat({kSome, u32_bytes(65539)})));
  Lines lines = printed();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(Lines(lines.begin() + 6, lines.begin() + 8), (Lines{kNoDriver, kConnected}));
  Lines received = driver_received(4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[2], "\"State\"");
  // The second connection's list is the driver's (monitor 2), and the new monitor is 3.
  EXPECT_EQ(received[3].rfind("{\"Notify\":[{\"id\":2,\"name\":\"x\"", 0), 0u);
  EXPECT_NE(received[3].find("{\"id\":3,\"name\":\"y\""), std::string::npos);
  EXPECT_EQ(read_file(storage_path()), "displays:\n  2: 65538\n  3: 65539\n");
}

// More calls at once than the command channel holds, each on an object of its own so that no
// object lock orders them: every port gets exactly its one answer. (Without a driver each add
// answers at once; the worker tests add 101 displays for real.)
TEST_F(VirtualDisplayCalls, MoreCallsAtOnceThanTheChannelHoldsAllComeBack) {
  constexpr int kCalls = 101;
  std::vector<int64_t> ports;
  std::vector<int32_t> kinds;
  for (int i = 0; i < kCalls; ++i) {
    uint64_t vd = new_display();
    using RefEntry = void (*)(uint64_t);
    reinterpret_cast<RefEntry>(core_symbol("opaque_retain_VirtualDisplay"))(vd);
    ports.push_back(new_port());
    kinds.push_back(i % 2 ? kAdd : kIds);
    call_primary(kinds.back(), ports.back(),
                 cat({u64_bytes(vd), kinds.back() == kAdd ? params(640, 480, 60, "n") : Bytes{}}));
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    auto message = next_message(ports[i], 60s);
    ASSERT_TRUE(message) << i;
    EXPECT_EQ(*message, kinds[i] == kAdd ? ok(kNone) : ok(ids({}))) << i;
  }
  for (int64_t port : ports) EXPECT_TRUE(stays_silent(port, 1ms));
  Lines lines = printed();
  EXPECT_EQ(lines.size(), 1u + 2 * kCalls);
}

}  // namespace
}  // namespace fake_ui
