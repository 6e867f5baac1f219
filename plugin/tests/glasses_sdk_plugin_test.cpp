// The plugin as the engine sees it: registered through its export, answering encoded calls.

#include "glasses_sdk_plugin.hpp"

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "glasses_sdk_plugin/glasses_sdk_plugin_c_api.h"
#include "windows_version.hpp"

namespace glasses_sdk {
namespace {

using testing::Bytes;
using testing::FakeEngine;
using testing::method_call;
using testing::success_text;

// Reports a fixed Windows version.
class FakeVersion : public VersionCheck {
 public:
  FakeVersion(uint32_t major, uint32_t minor) : major_(major), minor_(minor) {}
  bool is_at_least(uint32_t major, uint32_t minor) const override {
    return major_ > major || (major_ == major && minor_ >= minor);
  }

 private:
  uint32_t major_, minor_;
};

class GlassesSdkPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { install_version_check(&windows_10_); }
  void TearDown() override {
    engine_.shut_down();
    install_version_check(nullptr);
    EXPECT_EQ(FlutterStandInMisuseCount(), 0u);
    EXPECT_EQ(FlutterStandInPendingResponses(), 0u) << "a call went unanswered";
  }

  void register_plugin() { GlassesSdkPluginCApiRegisterWithRegistrar(engine_.registrar()); }

  FakeVersion windows_10_{10, 0};
  FakeEngine engine_;
};

TEST_F(GlassesSdkPluginTest, RegistersOneHandlerOnTheGlassesSdkChannel) {
  register_plugin();
  EXPECT_EQ(FlutterStandInHandlerCount(engine_.registrar()), 1u);
  EXPECT_TRUE(engine_.send("glasses_sdk", method_call("getPlatformVersion")));
  EXPECT_TRUE(engine_.delivered);
  engine_.send("glasses_sdk_", method_call("getPlatformVersion"));
  EXPECT_FALSE(engine_.delivered);
}

TEST_F(GlassesSdkPluginTest, AnswersTheVersionWindowsReports) {
  const struct {
    uint32_t major, minor;
    const char* text;
  } cases[] = {
      {10, 0, "Windows 10+"},  // also what Windows 11 reports
      {6, 3, "Windows 8"},     // 8.1
      {6, 2, "Windows 8"},     // 8
      {6, 1, "Windows 7"},     // 7
      {6, 0, "Windows "},      // Vista
      {5, 2, "Windows "},      // XP x64
  };
  register_plugin();
  for (const auto& c : cases) {
    FakeVersion reported(c.major, c.minor);
    install_version_check(&reported);
    EXPECT_EQ(engine_.send("glasses_sdk", method_call("getPlatformVersion")), success_text(c.text))
        << c.major << "." << c.minor;
  }
}

TEST_F(GlassesSdkPluginTest, AnswersOtherMethodsWithTheEmptyReply) {
  register_plugin();
  for (const char* name : {"getplatformversion", "GetPlatformVersion", "getPlatformVersion ",
                           " getPlatformVersion", "getPlatformVersio", "", "dispose"}) {
    EXPECT_EQ(engine_.send("glasses_sdk", method_call(name)), Bytes{}) << '"' << name << '"';
  }
}

TEST_F(GlassesSdkPluginTest, IgnoresTheArguments) {
  // The method call is 20 bytes long, so a double's payload is padded to offset 24.
  const Bytes arguments[] = {
      {},                                             // no arguments value at all
      {0},                                            // null
      {3, 7, 0, 0, 0},                                // 7
      {7, 3, 'a', 'b', 'c'},                          // "abc"
      {12, 2, 1, 2},                                  // [true, false]
      {13, 1, 7, 1, 'k', 0},                          // {"k": null}
      {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},  // 1.5, after 3 bytes of padding
  };
  register_plugin();
  for (const Bytes& a : arguments) {
    EXPECT_EQ(engine_.send("glasses_sdk", method_call("getPlatformVersion", a)),
              success_text("Windows 10+"))
        << a.size() << " argument bytes";
    EXPECT_EQ(engine_.send("glasses_sdk", method_call("getPlatformVersions", a)), Bytes{});
  }
}

TEST_F(GlassesSdkPluginTest, AnswersMalformedMessagesWithTheEmptyReply) {
  const Bytes messages[] = {
      {},
      {3, 1, 0, 0, 0, 0},                             // a method name that is no string
      {7, 18, 'g', 'e', 't'},                         // a truncated name
      method_call("getPlatformVersion", {12, 3, 0}),  // a truncated arguments list
      method_call("getPlatformVersion", {99}),        // an unknown value type
  };
  register_plugin();
  for (const Bytes& m : messages)
    EXPECT_EQ(engine_.send("glasses_sdk", m), Bytes{}) << m.size() << " bytes";
}

TEST_F(GlassesSdkPluginTest, GoesAwayWithTheRegistrar) {
  register_plugin();
  // A second registration on the same registrar reuses its wrapper; the channel keeps one handler.
  register_plugin();
  EXPECT_EQ(FlutterStandInHandlerCount(engine_.registrar()), 1u);
  engine_.shut_down();
  // The wrapper released every reference to the engine's messenger, and the plugins went with it
  // (the leak checker sees the rest).
  EXPECT_EQ(FlutterStandInLiveMessengers(), 0u);

  // A new engine gets a new wrapper, not the forgotten one.
  FakeEngine next;
  GlassesSdkPluginCApiRegisterWithRegistrar(next.registrar());
  EXPECT_EQ(next.send("glasses_sdk", method_call("getPlatformVersion")),
            success_text("Windows 10+"));
}

}  // namespace
}  // namespace glasses_sdk
