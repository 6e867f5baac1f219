// Our layer of the embedding's client wrapper, where it keeps the embedding's rules: one
// response per message, none after the engine is gone, every messenger reference given back.

#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>

#include <gtest/gtest.h>

#include <memory>

#include "fake_engine.hpp"

namespace flutter {
namespace {

using glasses_sdk::testing::Bytes;
using glasses_sdk::testing::FakeEngine;
using glasses_sdk::testing::method_call;

class ClientWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registrar_ = PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(
        engine_.registrar());
  }
  void TearDown() override {
    engine_.shut_down();
    EXPECT_EQ(FlutterStandInMisuseCount(), 0u);
    EXPECT_EQ(FlutterStandInLiveMessengers(), 0u);
  }

  // Sets a handler on channel "c" and returns the results it is given, unanswered.
  std::vector<std::unique_ptr<MethodResult<EncodableValue>>>& keep_results() {
    MethodChannel<EncodableValue> channel(registrar_->messenger(), "c",
                                          &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(
        [this](const auto&, auto result) { kept_.push_back(std::move(result)); });
    return kept_;
  }

  FakeEngine engine_;
  PluginRegistrarWindows* registrar_ = nullptr;
  std::vector<std::unique_ptr<MethodResult<EncodableValue>>> kept_;
};

TEST_F(ClientWrapperTest, SendsTheFirstAnswerOnly) {
  MethodChannel<EncodableValue> channel(registrar_->messenger(), "c",
                                        &StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler([](const auto&, auto result) {
    result->Success(EncodableValue(true));
    result->Error("late");
    result->NotImplemented();
  });
  EXPECT_EQ(engine_.send("c", method_call("m")), (Bytes{0, 1}));
}

TEST_F(ClientWrapperTest, DropsAnswersAfterTheEngineIsGone) {
  auto& kept = keep_results();
  engine_.send("c", method_call("m"));
  engine_.send("c", method_call("m"));
  ASSERT_EQ(kept.size(), 2u);
  engine_.shut_down();
  // The held replies keep the messenger object, but the engine takes nothing any more.
  EXPECT_EQ(FlutterStandInLiveMessengers(), 1u);
  kept[0]->Success();
  kept[1]->NotImplemented();
  kept.clear();
}

TEST_F(ClientWrapperTest, AnswersLaterFromTheHeldResult) {
  auto& kept = keep_results();
  EXPECT_FALSE(engine_.send("c", method_call("m")));
  EXPECT_EQ(FlutterStandInPendingResponses(), 1u);
  kept[0]->Success(EncodableValue(int32_t{5}));
  EXPECT_EQ(FlutterStandInPendingResponses(), 0u);
  EXPECT_EQ(engine_.responses().back(), (Bytes{0, 3, 5, 0, 0, 0}));
  kept.clear();
}

TEST_F(ClientWrapperTest, RemovesAHandler) {
  MethodChannel<EncodableValue> channel(registrar_->messenger(), "c",
                                        &StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler([](const auto&, auto result) { result->Success(); });
  EXPECT_EQ(FlutterStandInHandlerCount(engine_.registrar()), 1u);
  channel.SetMethodCallHandler(nullptr);
  EXPECT_EQ(FlutterStandInHandlerCount(engine_.registrar()), 0u);
  engine_.send("c", method_call("m"));
  EXPECT_FALSE(engine_.delivered);
}

TEST_F(ClientWrapperTest, LetsAHandlerRemoveItselfWhileItRuns) {
  auto channel = std::make_shared<MethodChannel<EncodableValue>>(
      registrar_->messenger(), "c", &StandardMethodCodec::GetInstance());
  // The handler's captures live in the slot it clears: the call must not run on freed memory.
  auto answer = std::make_shared<EncodableValue>(int32_t{9});
  channel->SetMethodCallHandler([channel, answer](const auto&, auto result) {
    channel->SetMethodCallHandler(nullptr);
    result->Success(*answer);
  });
  EXPECT_EQ(engine_.send("c", method_call("m")), (Bytes{0, 3, 9, 0, 0, 0}));
  EXPECT_EQ(FlutterStandInHandlerCount(engine_.registrar()), 0u);
}

}  // namespace
}  // namespace flutter
