// The built plugin library, linked as the UI application links it, against the stand-in
// embedding: the system's own version check answers. This program declares Windows 10 support
// in its manifest.

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "glasses_sdk_plugin/glasses_sdk_plugin_c_api.h"
#include "true_version.hpp"

namespace glasses_sdk::testing {
namespace {

TEST(GlassesSdkPluginLibrary, AnswersTheVersionOfThisSystem) {
  FakeEngine engine;
  GlassesSdkPluginCApiRegisterWithRegistrar(engine.registrar());
  EXPECT_EQ(engine.send("glasses_sdk", method_call("getPlatformVersion")),
            success_text(expected_version_text(true)));
  EXPECT_EQ(engine.send("glasses_sdk", method_call("GETPLATFORMVERSION")), Bytes{});
  engine.shut_down();
  EXPECT_EQ(FlutterStandInMisuseCount(), 0u);
  EXPECT_EQ(FlutterStandInLiveMessengers(), 0u);
}

}  // namespace
}  // namespace glasses_sdk::testing
