// The capture service over a scripted desktop and capture system: what a pick answers and logs.

#include "api/services/framegrab_service.hpp"

#include <gtest/gtest.h>

#include "framegrab/testing/fake_capture_system.hpp"
#include "framegrab/testing/fake_desktop.hpp"
#include "logging/capture.hpp"
#include "platform/error.hpp"

namespace skyloom::api {
namespace {

using framegrab::AsyncStatus;
using framegrab::ItemSize;
using framegrab::testing_support::FakeCaptureSystem;
using framegrab::testing_support::FakeDesktop;
using framegrab::testing_support::FakeItem;
using framegrab::testing_support::ScopedCaptureSystem;
using framegrab::testing_support::ScopedDesktop;

// Log target that the failed picks are expected to carry; the records are compared whole, so a
// changed target fails the test as a changed text would.
constexpr std::string_view kTarget = "skyloom_core::api::services::framegrab_service";

// Member order matters here: the fakes are built before the scoped installers that take them, and
// the service is created last, once both are in place. Destruction runs in reverse, so the fakes
// outlive their installation.
class FramegrabServiceTest : public ::testing::Test {
 protected:
  FramegrabServiceTest() : desktop_installed_(desktop_), system_installed_(system_) {
    logging::set_logger(&logger_);
    desktop_.monitors = {{0x10001, u"\\\\.\\DISPLAY1", false, std::pair{1920u, 1080u}}};
    // The edges give 808 - (-8) = 816 by 608 - (-8) = 616, unlike the 800 by 600 of the capture
    // item with the same handle, so a test can tell which size was answered. The handle needs more
    // than 32 bits.
    desktop_.windows = {{.handle = 0x2'0000'0501,
                         .text = u"Editor",
                         .rect = framegrab::WindowRect{-8, -8, 808, 608}}};
    system_.items = {{0x10001, FakeItem{ItemSize{1920, 1080}, u"DISPLAY1"}},
                     {0x2'0000'0501, FakeItem{ItemSize{800, 600}, u"Editor"}}};
  }
  // The destructor body runs before members are destroyed, so the logger is unset while logger_
  // still exists.
  ~FramegrabServiceTest() override { logging::set_logger(nullptr); }

  logging::CapturingLogger logger_;
  FakeDesktop desktop_;
  FakeCaptureSystem system_;
  ScopedDesktop desktop_installed_;
  ScopedCaptureSystem system_installed_;
  FramegrabService service_ = FramegrabService::create();
};

TEST_F(FramegrabServiceTest, AnswersThePickedTarget) {
  system_.picked = system_.items[0x2'0000'0501];
  // The answer keeps the low 32 bits of the handle, 0x2'0000'0501 becoming 0x501, and takes its
  // size from the window's rectangle, not from the picked item.
  EXPECT_EQ(service_.show_target_picker(),
            (PickedCaptureTarget{0x501, "Editor", std::pair{816, 616}, std::nullopt, true}));
  system_.picked = system_.items[0x10001];
  // For a monitor the name is the desktop's full device name, not the item's shorter "DISPLAY1",
  // and the last field is false.
  EXPECT_EQ(service_.show_target_picker(),
            (PickedCaptureTarget{0x10001, "\\\\.\\DISPLAY1", std::pair{1920, 1080}, std::nullopt,
                                 false}));
  EXPECT_TRUE(logger_.records().empty());
}

TEST_F(FramegrabServiceTest, LogsAFailedPickAndAnswersNone) {
  system_.statuses = {AsyncStatus::Canceled};
  EXPECT_EQ(service_.show_target_picker(), std::nullopt);
  // The owner window cannot be made, and the system says no more: no cancel of the user's.
  system_.window_result = tl::unexpected(0u);
  EXPECT_EQ(service_.show_target_picker(), std::nullopt);
  const std::vector<logging::CapturedRecord> expected = {
      {logging::Level::Error, std::string(kTarget),
       "Failed to show target picker: User canceled the picker"},
      {logging::Level::Error, std::string(kTarget),
       "Failed to show target picker: Windows API error: the picker's owner window could not be "
       "made"}};
  EXPECT_EQ(logger_.records(), expected);
}

TEST_F(FramegrabServiceTest, AnswersNoneWithoutALogWhenNothingMatched) {
  // Neither the size nor the name fits a scripted monitor or window. The answer equals that of a
  // failed pick; just the empty log tells them apart.
  system_.picked = FakeItem{ItemSize{1, 1}, u"gone"};
  EXPECT_EQ(service_.show_target_picker(), std::nullopt);
  EXPECT_TRUE(logger_.records().empty());
}

TEST_F(FramegrabServiceTest, PanicsWhenSupportCannotBeChecked) {
  system_.contract_present = true;
  system_.supported = true;
  EXPECT_TRUE(service_.is_supported());
  // The query itself now fails, which a bool result cannot express, so it surfaces as a panic
  // instead of false.
  system_.supported = tl::unexpected(framegrab::kEFail);
  try {
    (void)service_.is_supported();
    // Without this, a call that returned normally would let the test pass.
    ADD_FAILURE() << "no panic";
  } catch (const platform::Panic& panic) {
    EXPECT_EQ(panic.message(), "Failed to check support");
  }
}

}  // namespace
}  // namespace skyloom::api
