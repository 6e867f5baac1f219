// The capture service through its calls on Linux, where the system behaves like Windows without
// the capture API: capture is unsupported, and a pick answers none after logging why.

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

constexpr int32_t kDisposeTarget = 15, kHasPermission = 16, kIsSupported = 17, kNew = 18,
                  kRequestPermission = 19, kShowTargetPicker = 20, kInitApp = 66;
constexpr int32_t kSizeHint = 104;

using RefEntry = void (*)(uint64_t);

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local folder pointed at a fresh folder, so the log of init_app lands there.
class CaptureService : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-capture-XXXXXX";
    local_ = ::mkdtemp(name);
    ::setenv("SKYLOOM_LOCAL_APPDATA", local_.c_str(), 1);
    ::setenv("SKYLOOM_BACKTRACE", "0", 1);
    ::unsetenv("SKYLOOM_LOG");
    install_fake_dart();
    retain_ = reinterpret_cast<RefEntry>(core_symbol("opaque_retain_FramegrabService"));
    ASSERT_NE(retain_, nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(local_, ignored);
  }

  uint64_t construct() {
    Bytes m = call_and_wait(kNew, {});
    EXPECT_EQ(m, cat({kOk, m.size() == 13 ? Bytes(m.begin() + 1, m.begin() + 9) : Bytes{},
                      i32_bytes(kSizeHint)}));
    return m.size() == 13 ? read_u64(m, 1) : 0;
  }
  // A method call as the UI makes it: it retains the object for the reference the call takes.
  Bytes call_method(int32_t id, uint64_t self, const Bytes& args = {}) {
    retain_(self);
    return call_and_wait(id, cat({u64_bytes(self), args}));
  }
  std::string log() const { return read_file(local_ + "/skyloom/logs/abi_tests_rCURRENT.log"); }

  std::string local_;
  RefEntry retain_ = nullptr;
};

TEST_F(CaptureService, AnswersItsCalls) {
  uint64_t service = construct();
  ASSERT_NE(service, 0u);
  EXPECT_NE(construct(), service);  // every call makes a service of its own

  const struct {
    const char* what;
    int32_t id;
    Bytes args;
    Bytes answer;
  } cases[] = {
      {"has_permission", kHasPermission, {}, ok({0x01})},
      {"request_permission", kRequestPermission, {}, ok({0x01})},
      {"is_supported without the contract", kIsSupported, {}, ok({0x00})},
      {"dispose_target of an id never added", kDisposeTarget, u32_bytes(7), kOk},
      {"show_target_picker without a picker", kShowTargetPicker, {}, ok(kNone)},
  };
  for (const auto& c : cases) EXPECT_EQ(call_method(c.id, service, c.args), c.answer) << c.what;
}

TEST_F(CaptureService, LogsWhyAPickFailed) {
  ASSERT_EQ(call_and_wait(kInitApp, {}), kOk);
  uint64_t service = construct();
  EXPECT_EQ(call_method(kShowTargetPicker, service), ok(kNone));
  EXPECT_EQ(call_method(kShowTargetPicker, service), ok(kNone));  // the owner class is reused
  const std::string line =
      "ERROR: Failed to show target picker: Windows API error: Class not registered "
      "(0x80040154)\n";
  std::string text;
  for (int i = 0; i < 300; ++i) {  // the logger writes on the calling pool thread
    text = log();
    if (text.find(line + line) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(text.find(line + line), std::string::npos) << text;
}

TEST_F(CaptureService, ChecksTheArgumentsEnd) {
  uint64_t service = construct();
  Bytes longer = call_method(kIsSupported, service, {0x00});
  ASSERT_EQ(longer.at(0), 3);
  Bytes short_id = call_method(kDisposeTarget, service);  // the target id is missing
  EXPECT_EQ(short_id.at(0), 3);
  EXPECT_EQ(call_method(kIsSupported, service),
            ok({0x00}));  // both calls gave their reference back
}

}  // namespace
}  // namespace fake_ui
