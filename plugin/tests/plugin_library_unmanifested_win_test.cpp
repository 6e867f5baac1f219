// The built plugin library in a program without a manifest: Windows 8.1 and later report 6.2 to
// it, and the plugin must answer what Windows reports, not the true version.

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "glasses_sdk_plugin/glasses_sdk_plugin_c_api.h"
#include "true_version.hpp"

namespace glasses_sdk::testing {
namespace {

TEST(GlassesSdkPluginLibrary, AnswersWhatWindowsTellsAProgramWithoutManifest) {
  FakeEngine engine;
  GlassesSdkPluginCApiRegisterWithRegistrar(engine.registrar());
  EXPECT_EQ(engine.send("glasses_sdk", method_call("getPlatformVersion")),
            success_text(expected_version_text(false)));
}

}  // namespace
}  // namespace glasses_sdk::testing
