// Free functions that read the machine: application folders, the log start and the monitors of
// the simulated desktop. Each case sets the environment before its first call, so it needs a
// process of its own.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed again at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/skyloom-api-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until the file holds the text (the logger writes on the calling pool thread).
bool file_gets(const std::string& path, std::string_view text) {
  for (int i = 0; i < 300; ++i) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

constexpr int32_t kBaseStorageDirectory = 43, kGetLogPath = 55, kInitApp = 66, kStoredFilePath = 80,
                  kFilterFromJson = 64, kAssetFromJson = 60;

TEST(ApplicationFolders, AreNamedUnderTheUsersFolders) {
  ScratchFolder roaming, local;
  ::setenv("SKYLOOM_ROAMING_APPDATA", roaming.path().c_str(), 1);
  ::setenv("SKYLOOM_LOCAL_APPDATA", local.path().c_str(), 1);
  install_fake_dart();
  std::string storage = roaming.path() + "/skyloom/storage";
  EXPECT_EQ(call_and_wait(kBaseStorageDirectory, {}), ok(wire_text(storage)));
  EXPECT_EQ(call_and_wait(kStoredFilePath, wire_text("glasses_imu_config")),
            ok(wire_text(storage + "/glasses_imu_config.json")));
  EXPECT_EQ(call_and_wait(kGetLogPath, {}),
            ok(cat({kSome, wire_text(local.path() + "/skyloom/logs")})));
  EXPECT_FALSE(fs::exists(storage));  // named, not created
}

TEST(ApplicationFolders, WithoutAnyUserFolder) {
  for (const char* name : {"SKYLOOM_ROAMING_APPDATA", "SKYLOOM_LOCAL_APPDATA", "XDG_CONFIG_HOME",
                           "XDG_DATA_HOME", "HOME"})
    ::unsetenv(name);
  install_fake_dart();
  EXPECT_EQ(call_and_wait(kGetLogPath, {}), ok(kNone));
  for (int32_t id : {kBaseStorageDirectory, kStoredFilePath}) {
    Bytes message = call_and_wait(id, id == kStoredFilePath ? wire_text("x") : Bytes{});
    EXPECT_EQ(message[0], 3) << id;
    EXPECT_EQ(message_text(message), "the roaming application data folder cannot be found") << id;
  }
}

TEST(InitApp, StartsTheFileLog) {
  ScratchFolder local;
  ::setenv("SKYLOOM_LOCAL_APPDATA", local.path().c_str(), 1);
  ::setenv("SKYLOOM_BACKTRACE", "0", 1);
  ::unsetenv("SKYLOOM_LOG");
  install_fake_dart();
  EXPECT_EQ(call_and_wait(kInitApp, {}), Bytes{0x00});
  std::string log = local.path() + "/skyloom/logs/abi_tests_rCURRENT.log";
  ASSERT_TRUE(fs::exists(log));
  // The environment's switch was kept and the skip written as a debug record.
  EXPECT_TRUE(file_gets(log, "DEBUG: SKYLOOM_BACKTRACE is already set; backtrace setup skipped\n"))
      << read_file(log);

  // A second start cannot install another logger and says so in the first one's file.
  EXPECT_EQ(call_and_wait(kInitApp, {}), Bytes{0x00});
  EXPECT_TRUE(file_gets(log, "ERROR: Failed to start logger: ")) << read_file(log);
  EXPECT_EQ(::getenv("SKYLOOM_BACKTRACE"), std::string("0"));

  // Backtraces stay off: a panic's report is its message alone.
  Bytes panic = call_and_wait(kFilterFromJson, wire_text("[]"));
  ASSERT_EQ(panic[0], 3);
  EXPECT_EQ(message_text(panic).find('\n'), std::string::npos) << message_text(panic);
}

TEST(InitApp, TurnsOnBacktracesInReports) {
  ScratchFolder local;
  ::setenv("SKYLOOM_LOCAL_APPDATA", local.path().c_str(), 1);
  ::unsetenv("SKYLOOM_BACKTRACE");
  install_fake_dart();
  Bytes before = call_and_wait(kFilterFromJson, wire_text("[]"));
  ASSERT_EQ(before[0], 3);
  std::string message = message_text(before);
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;

  EXPECT_EQ(call_and_wait(kInitApp, {}), Bytes{0x00});
  std::string log = local.path() + "/skyloom/logs/abi_tests_rCURRENT.log";
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(read_file(log).find("setup skipped"), std::string::npos);
  // Turned on inside the process; the environment, which other threads read, is left alone.
  EXPECT_EQ(::getenv("SKYLOOM_BACKTRACE"), nullptr);

  Bytes after = call_and_wait(kFilterFromJson, wire_text("[]"));
  ASSERT_EQ(after[0], 3);
  std::string traced = message_text(after);
  EXPECT_EQ(traced.rfind(message + "\n", 0), 0u) << traced;
  EXPECT_GT(traced.size(), message.size() + 1);

  Bytes error = call_sync(kAssetFromJson, wire_text("not json"));
  ASSERT_EQ(error[0], 1);
  EXPECT_EQ(message_text(error).rfind("expected ident at line 1 column 2\n\nStack backtrace:\n", 0),
            0u)
      << message_text(error);
}

// The simulated desktop's one display: primary, 1920x1080 at the origin, handle 0x10001.
const Bytes kDisplay1 = rendering_window(0x10001, "\\\\.\\DISPLAY1", "Simulated Display", 0, 0,
                                         1920, 1080, 1.0, 60.0f, true);

Bytes window_handle(int32_t x, int32_t y) {
  return cat({kSome, wire_text("hwnd"), u32_bytes(1), u32_bytes(2), i32_bytes(x), i32_bytes(y),
              kNone, f64_bytes(0.5)});
}

TEST(MonitorCalls, LookUpTheDesktopsDisplays) {
  ::unsetenv("SKYLOOM_SIM_DISPLAYS");
  install_fake_dart();
  const Bytes finder = cat({u32_bytes(0x10001), wire_text("\\\\.\\DISPLAY1")});
  const struct {
    int32_t id;
    const char* what;
    Bytes args;
    Bytes result;
  } cases[] = {
      {46, "from_handle inside", window_handle(100, 100), ok(cat({kSome, kDisplay1}))},
      {46, "from_handle outside", window_handle(-10, 100), ok(kNone)},
      {47, "from_index 0", i32_bytes(0), ok(cat({kSome, kDisplay1}))},
      {47, "from_index 1", i32_bytes(1), ok(kNone)},
      {47, "from_index -1", i32_bytes(-1), ok(kNone)},
      {48, "from_position inside", cat({i32_bytes(1919), i32_bytes(1079)}),
       ok(cat({kSome, kDisplay1}))},
      {48, "from_position outside", cat({i32_bytes(1920), i32_bytes(0)}), ok(kNone)},
      {49, "get_rendering_windows", {}, ok(cat({i32_bytes(1), kDisplay1}))},
      {70, "is_matches on the display", cat({kDisplay1, i32_bytes(5), i32_bytes(5)}), {0x00, 0x01}},
      {70,
       "is_matches off every display",
       cat({kDisplay1, i32_bytes(-5), i32_bytes(5)}),
       {0x00, 0x00}},
      {79, "set_display_positions, nothing asked", i32_bytes(0), {0x00, 0x01}},
      {79,
       "set_display_positions of the display",
       cat({i32_bytes(1), finder, i32_bytes(0), i32_bytes(0)}),
       {0x00, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(call_and_wait(c.id, c.args), c.result) << c.what;
}

}  // namespace
}  // namespace fake_ui
