// The two persisted-resource objects through their calls, retain and release: the files they
// write and how long they live. Each case points the roaming folder at a fresh folder before its
// first call, so it needs a process of its own.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api_bytes.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kGetAllSetups = 1, kGetRenderingWindows = 2, kLoad = 3, kRemoveSetup = 4;
constexpr int32_t kGetConfigValue = 11, kImuNew = 12, kRevert = 13, kSaveConfigValue = 14;

using RefEntry = void (*)(uint64_t);
RefEntry ref_entry(const std::string& name) {
  auto entry = reinterpret_cast<RefEntry>(core_symbol(name.c_str()));
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
int32_t read_i32(const Bytes& b, size_t at) {
  return static_cast<int32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
                              uint32_t(b.at(at + 3)) << 24);
}

// The roaming folder pointed at a fresh folder for the test's process.
class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-persist-XXXXXX";
    roaming_ = ::mkdtemp(name);
    ::setenv("SKYLOOM_ROAMING_APPDATA", roaming_.c_str(), 1);
    install_fake_dart();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(roaming_, ignored);
  }

  std::string file(std::string_view resource) const {
    return roaming_ + "/skyloom/storage/" + std::string(resource) + ".json";
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& path, std::string_view text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A constructor's handle: ResultOk, the id, the type's size hint.
  static uint64_t construct(int32_t id, int32_t size_hint) {
    Bytes m = call_and_wait(id, {});
    EXPECT_EQ(m.size(), 13u);
    EXPECT_EQ(m.at(0), 0);
    EXPECT_EQ(read_i32(m, 9), size_hint);
    return read_u64(m, 1);
  }
  // A method call as the UI makes it: it retains the object for the reference the call takes.
  static Bytes call_method(const char* type, int32_t id, uint64_t self, const Bytes& args = {}) {
    ref_entry(std::string("opaque_retain_") + type)(self);
    return call_and_wait(id, cat({u64_bytes(self), args}));
  }

  std::string roaming_;
};

Bytes imu_item(bool enabled, float sensitivity, bool invert, float offset,
               std::optional<std::string_view> source = std::nullopt) {
  return cat({{uint8_t(enabled)},
              f32_bytes(sensitivity),
              {uint8_t(invert)},
              f32_bytes(offset),
              source ? cat({kSome, wire_text(*source)}) : kNone});
}

const Bytes kDefaultItem = imu_item(true, 1.0f, false, 0.0f);
const Bytes kDefaultConfig = cat({kDefaultItem, kDefaultItem, kDefaultItem});
const Bytes kSavedConfig =
    cat({imu_item(false, 2.5f, true, -0.5f, "imu0"), kDefaultItem, kDefaultItem});

std::string pretty_item(const char* enabled, const char* sensitivity, const char* invert,
                        const char* offset, const char* source) {
  return std::string("{\n    \"enabled\": ") + enabled + ",\n    \"sensitivity\": " + sensitivity +
         ",\n    \"invert\": " + invert + ",\n    \"offset\": " + offset +
         ",\n    \"source\": " + source + "\n  }";
}
const std::string kDefaultItemJson = pretty_item("true", "1.0", "false", "0.0", "null");
const std::string kDefaultFile = "{\n  \"yaw\": " + kDefaultItemJson +
                                 ",\n  \"pitch\": " + kDefaultItemJson +
                                 ",\n  \"roll\": " + kDefaultItemJson + "\n}";
const std::string kSavedFile =
    "{\n  \"yaw\": " + pretty_item("false", "2.5", "true", "-0.5", "\"imu0\"") +
    ",\n  \"pitch\": " + kDefaultItemJson + ",\n  \"roll\": " + kDefaultItemJson + "\n}";

constexpr const char* kImu = "ImuConfigPersistent";
constexpr const char* kSetups = "ArSpaceDisplaySetupManager";

TEST_F(PersistenceTest, ImuConfigIsKeptInItsFile) {
  uint64_t first = construct(kImuNew, 248);
  EXPECT_EQ(read(file("glasses_imu_config")), kDefaultFile);  // a clean profile gets the default
  EXPECT_EQ(call_method(kImu, kGetConfigValue, first), ok(kDefaultConfig));

  EXPECT_EQ(call_method(kImu, kSaveConfigValue, first, kSavedConfig), kOk);
  EXPECT_EQ(read(file("glasses_imu_config")), kSavedFile);
  EXPECT_EQ(call_method(kImu, kGetConfigValue, first), ok(kSavedConfig));

  // A second object reads the file once; the two do not see each other's changes after that.
  uint64_t second = construct(kImuNew, 248);
  EXPECT_NE(second, first);
  EXPECT_EQ(call_method(kImu, kGetConfigValue, second), ok(kSavedConfig));
  EXPECT_EQ(call_method(kImu, kRevert, first), kOk);
  EXPECT_EQ(read(file("glasses_imu_config")), kDefaultFile);
  EXPECT_EQ(call_method(kImu, kGetConfigValue, first), ok(kDefaultConfig));
  EXPECT_EQ(call_method(kImu, kGetConfigValue, second), ok(kSavedConfig));
}

TEST_F(PersistenceTest, UnreadableImuFileIsRebuiltFromTheDefault) {
  write(file("glasses_imu_config"), "{}");
  uint64_t imu = construct(kImuNew, 248);
  EXPECT_EQ(call_method(kImu, kGetConfigValue, imu), ok(kDefaultConfig));
  EXPECT_EQ(read(file("glasses_imu_config")), kDefaultFile);
}

// A process out of file descriptors for a moment, as one whose UI leaks them until it closes a
// few: the saved file cannot be opened. It is kept, not deleted and rebuilt from the default, and
// read once more 100 ms later, when descriptors are free again. (The call that stays without
// descriptors, and panics, is left to the storage manager's tests: the sanitizers' own checks
// need descriptors too.)
TEST_F(PersistenceTest, AFileThatCannotBeOpenedForAMomentIsKeptAndReadOnceMore) {
  write(file("glasses_imu_config"), kSavedFile);
  (void)construct(kImuNew, 248);  // the runtime stands before descriptors run out
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit exhausted{static_cast<rlim_t>(lowest_free), before.rlim_max};
  int64_t port = new_port();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  call_primary(kImuNew, port, {});
  ::usleep(30000);  // the pool thread's first try fails meanwhile
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  Bytes m = next_message(port).value_or(Bytes{0xEE});

  ASSERT_EQ(m.at(0), 0) << message_text(m);
  EXPECT_EQ(read(file("glasses_imu_config")), kSavedFile);
  EXPECT_EQ(call_method(kImu, kGetConfigValue, read_u64(m, 1)), ok(kSavedConfig));
}

TEST_F(PersistenceTest, ReleasingTheLastReferenceEndsTheObject) {
  uint64_t imu = construct(kImuNew, 248);
  RefEntry retain = ref_entry("opaque_retain_ImuConfigPersistent");
  std::string gone =
      "opaque handle " + std::to_string(imu) + " not found in ImuConfigPersistent registry";

  // The UI holds three references; each call takes the one its id brings, also a call whose
  // arguments fail to decode.
  retain(imu);
  retain(imu);
  Bytes bad = call_and_wait(kGetConfigValue, cat({u64_bytes(imu), {0x00}}));
  ASSERT_EQ(bad.at(0), 3);
  EXPECT_EQ(call_and_wait(kGetConfigValue, u64_bytes(imu)), ok(kDefaultConfig));
  // A call that took two references would have ended the object by now.
  EXPECT_EQ(call_and_wait(kGetConfigValue, u64_bytes(imu)), ok(kDefaultConfig));
  Bytes after = call_and_wait(kGetConfigValue, u64_bytes(imu));
  ASSERT_EQ(after.at(0), 3);
  EXPECT_EQ(message_text(after), gone);

  retain(imu);  // an id that is gone stays gone
  EXPECT_EQ(message_text(call_and_wait(kGetConfigValue, u64_bytes(imu))), gone);
  // Dropping the object wrote nothing: the file is still the default the load wrote.
  EXPECT_EQ(read(file("glasses_imu_config")), kDefaultFile);
}

const std::string kWindowJson =
    R"({"id":7,"name":"A","friendly_name":"Left","x":-1920,"y":0,"width":1920,"height":1080,)"
    R"("scale_factor":1.0,"window_type":{"Display":{"rotation":0.0,"refresh_rate":60.0,)"
    R"("is_primary":false}},"properties":{"enabled":true,"capture_resolution":"R1080p",)"
    R"("capture_fps":"F60"}})";
const Bytes kWindow = rendering_window(7, "A", "Left", -1920, 0, 1920, 1080, 1.0, 60.0f, false);

// get_all_setups' answer: setup name -> the handle ids of its states (all with size hint 224).
std::map<std::string, std::vector<uint64_t>> read_setups(const Bytes& m) {
  std::map<std::string, std::vector<uint64_t>> out;
  EXPECT_EQ(m.at(0), 0);
  size_t at = 1;
  int32_t count = read_i32(m, at);
  at += 4;
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = read_i32(m, at);
    std::string name(m.begin() + at + 4, m.begin() + at + 4 + len);
    at += 4 + len;
    int32_t states = read_i32(m, at);
    at += 4;
    auto& ids = out[name];
    for (int32_t s = 0; s < states; ++s, at += 12) {
      ids.push_back(read_u64(m, at));
      EXPECT_EQ(read_i32(m, at + 8), 224);
    }
  }
  EXPECT_EQ(at, m.size());
  return out;
}

TEST_F(PersistenceTest, DisplaySetupsComeFromTheirFile) {
  write(file("ar_space_display_setups"),
        R"({"setups":{"desk":[{"transform":{},"rendering_window":)" + kWindowJson +
            R"(,"curvature":0.5},{"transform":{"scale":[2,2,2]},"rendering_window":)" +
            kWindowJson + R"(,"curvature":0.0}],"couch":[]}})");
  uint64_t manager = construct(kLoad, 176);

  auto setups = read_setups(call_method(kSetups, kGetAllSetups, manager));
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups["couch"].size(), 0u);
  ASSERT_EQ(setups["desk"].size(), 2u);
  EXPECT_NE(setups["desk"][0], setups["desk"][1]);
  // Every call hands out new state objects, each with one reference for the UI.
  auto again = read_setups(call_method(kSetups, kGetAllSetups, manager));
  ASSERT_EQ(again["desk"].size(), 2u);
  for (uint64_t id : again["desk"]) {
    EXPECT_NE(id, setups["desk"][0]);
    EXPECT_NE(id, setups["desk"][1]);
  }
  RefEntry release_state = ref_entry("opaque_release_ArDisplaySetupState");
  for (const auto* list : {&setups, &again})
    for (uint64_t id : list->at("desk")) release_state(id);

  EXPECT_EQ(call_method(kSetups, kGetRenderingWindows, manager, wire_text("desk")),
            ok(cat({i32_bytes(2), kWindow, kWindow})));
  EXPECT_EQ(call_method(kSetups, kGetRenderingWindows, manager, wire_text("Desk")),
            ok(i32_bytes(0)));

  EXPECT_EQ(call_method(kSetups, kRemoveSetup, manager, wire_text("desk")), kOk);
  EXPECT_EQ(read(file("ar_space_display_setups")), "{\n  \"setups\": {\n    \"couch\": []\n  }\n}");
  auto left = read_setups(call_method(kSetups, kGetAllSetups, manager));
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains("couch"));
  EXPECT_EQ(call_method(kSetups, kGetRenderingWindows, manager, wire_text("desk")),
            ok(i32_bytes(0)));

  // An unknown name changes nothing but rewrites the file.
  fs::remove(file("ar_space_display_setups"));
  EXPECT_EQ(call_method(kSetups, kRemoveSetup, manager, wire_text("nope")), kOk);
  EXPECT_EQ(read(file("ar_space_display_setups")), "{\n  \"setups\": {\n    \"couch\": []\n  }\n}");

  ref_entry("opaque_release_ArSpaceDisplaySetupManager")(manager);
  Bytes gone = call_and_wait(kGetAllSetups, u64_bytes(manager));
  EXPECT_EQ(gone.at(0), 3);
}

TEST_F(PersistenceTest, NoSetupFileGivesNoSetups) {
  uint64_t manager = construct(kLoad, 176);
  EXPECT_EQ(call_method(kSetups, kGetAllSetups, manager), ok(i32_bytes(0)));
  EXPECT_EQ(read(file("ar_space_display_setups")), "{\n  \"setups\": {}\n}");
}

}  // namespace
}  // namespace fake_ui
