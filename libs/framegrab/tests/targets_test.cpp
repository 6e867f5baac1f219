/*
 * Tests the listing of capture targets on a fake desktop: which monitors and windows are kept, in
 * what order the windows are filtered, and what a failing step or a malformed name leads to. A
 * test fills a FakeDesktop with monitors and windows, installs it through a ScopedDesktop and
 * calls get_all_targets(), then compares the list, the error text or the fake's record of queries.
 * The last test needs no desktop, as it passes its lists in directly.
 */
#include "framegrab/targets.hpp"

#include <gtest/gtest.h>

#include "framegrab/testing/fake_desktop.hpp"

namespace framegrab {
namespace {

using testing_support::FakeDesktop;
using testing_support::FakeMonitor;
using testing_support::FakeWindow;
using testing_support::kFakeOwnProcess;
using testing_support::ScopedDesktop;

// Builds an expected entry. The cast cuts the id out of the handle, so 0x7'0001'0002 gives
// 0x00010002, while the handle itself keeps its full width.
CaptureTarget display(NativeHandle h, std::string title, int32_t w, int32_t h_px) {
  return {TargetKind::Display, std::move(title), h,
          std::pair{w, h_px},  std::nullopt,     static_cast<uint32_t>(h)};
}
CaptureTarget window(NativeHandle h, std::string title, int32_t w, int32_t h_px) {
  return {TargetKind::Window, std::move(title), h,
          std::pair{w, h_px}, std::nullopt,     static_cast<uint32_t>(h)};
}

TEST(GetAllTargets, ListsTheDisplaysThenTheKeptWindows) {
  FakeDesktop desktop;
  desktop.monitors = {
      {0x10001, u"\\\\.\\DISPLAY1", false, std::pair{2560u, 1440u}},
      {0x7'0001'0002, u"\\\\.\\DISPLAY2", false, std::nullopt},  // its mode cannot be read
  };
  // Every window differs from a kept one in one property only.
  desktop.windows = {
      {.handle = 0x101, .text = u"Editor", .rect = WindowRect{-8, -8, 1928, 1048}},
      {.handle = 0x102, .text = u"hidden", .visible = false},
      {.handle = 0x103, .text = u"ours", .process = kFakeOwnProcess},
      {.handle = 0x104, .text = u"no client", .client_rect = false},
      {.handle = 0x105, .text = u"child", .style = kWsChild | 0x10000000},
      {.handle = 0x106, .text = u"tool", .ex_style = kWsExToolWindow},
      {.handle = 0x107, .text = u"", .rect = WindowRect{10, 20, 110, 70}},
      {.handle = 0x108, .text = u"no rect", .rect = std::nullopt},
      {.handle = 0x109, .text = u"styled", .style = 0x10CF0000, .ex_style = 0x100},
  };
  ScopedDesktop installed(desktop);

  auto targets = get_all_targets();
  ASSERT_TRUE(targets) << targets.error();
  // Sizes are right minus left and bottom minus top: Editor gives 1928 - (-8) = 1936 and 1048 -
  // (-8) = 1056. An empty title or an unreadable rectangle does not drop a window; the latter is
  // listed as 0 by 0. Window 0x109 sets no rectangle here, so its 640 by 480 is the fake's
  // default.
  const std::vector<CaptureTarget> expected = {
      display(0x10001, "\\\\.\\DISPLAY1", 2560, 1440),
      display(0x7'0001'0002, "\\\\.\\DISPLAY2", 0, 0),
      window(0x101, "Editor", 1936, 1056),  // the window rectangle, frame included
      window(0x107, "", 100, 50),
      window(0x108, "no rect", 0, 0),
      window(0x109, "styled", 640, 480),
  };
  EXPECT_EQ(*targets, expected);
  EXPECT_EQ(targets->at(1).id, 0x00010002u);  // the handle's low 32 bits
}

TEST(GetAllTargets, TestsTheWindowFiltersInOrder) {
  FakeDesktop desktop;
  // Each window passes one filter more than the one before it, so window n is asked n questions: 1
  // + 2 + 3 + 4 + 5 = 15 entries.
  desktop.windows = {
      {.handle = 0x1, .visible = false},
      {.handle = 0x2, .process = kFakeOwnProcess},
      {.handle = 0x3, .client_rect = false},
      {.handle = 0x4, .style = kWsChild},
      {.handle = 0x5, .ex_style = kWsExToolWindow},
  };
  ScopedDesktop installed(desktop);
  // A listing whose windows are all dropped is still a success.
  ASSERT_TRUE(get_all_targets());
  // A window that one filter drops is not asked about the later ones.
  const std::vector<std::string> expected = {
      "visible 0x1",     "visible 0x2", "process 0x2",     "visible 0x3",     "process 0x3",
      "client_rect 0x3", "visible 0x4", "process 0x4",     "client_rect 0x4", "style 0x4",
      "visible 0x5",     "process 0x5", "client_rect 0x5", "style 0x5",       "ex_style 0x5",
  };
  EXPECT_EQ(desktop.queries(), expected);
}

TEST(GetAllTargets, FailsWithTheStepsText) {
  const struct {
    const char* what;
    void (*change)(FakeDesktop&);
    const char* text;
  } cases[] = {
      {"monitor enumeration", [](FakeDesktop& d) { d.fail_monitors = true; },
       kFailedToEnumerateMonitors},
      {"monitor information", [](FakeDesktop& d) { d.monitors[1].fail_info = true; },
       kFailedToGetMonitorName},
      {"device name not UTF-16", [](FakeDesktop& d) { d.monitors[1].device = u"\\\\.\\\xD800"; },
       kFailedToGetMonitorName},
      {"window enumeration", [](FakeDesktop& d) { d.fail_windows = true; },
       kFailedToEnumerateWindows},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    desktop.monitors = {{0x1, u"\\\\.\\DISPLAY1"}, {0x2, u"\\\\.\\DISPLAY2"}};
    desktop.windows = {{.handle = 0x10, .text = u"w"}};
    // Must follow the filling of the lists, because two of the changes index monitors[1]. They
    // spoil the second monitor only, which shows that one bad monitor fails the whole listing even
    // after a good one.
    c.change(desktop);
    ScopedDesktop installed(desktop);
    auto targets = get_all_targets();
    // Has to be an ASSERT: error() may not be read from a result that holds a value.
    ASSERT_FALSE(targets) << c.what;
    EXPECT_EQ(targets.error(), c.text) << c.what;
  }
}

// A title that is not UTF-16 (an unpaired surrogate) is kept with a replacement character
// instead of failing the whole listing, and with it every pick.
TEST(GetAllTargets, ReplacesTitleUnitsThatAreNotUtf16) {
  FakeDesktop desktop;
  // A lone high surrogate, a lone low surrogate and a valid pair. Each lone unit becomes U+FFFD,
  // in UTF-8 the bytes EF BF BD, with the text around it kept; the pair D83D DE00 is U+1F600 and
  // must come through as F0 9F 98 80.
  desktop.windows = {
      {.handle = 0x1, .text = u"a\xD800z"},
      {.handle = 0x2, .text = u"\xDC00"},
      {.handle = 0x3, .text = u"\xD83D\xDE00 ok"},
  };
  ScopedDesktop installed(desktop);
  auto targets = get_all_targets();
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_EQ(targets->size(), 3u);
  EXPECT_EQ(targets->at(0).title, "a\xEF\xBF\xBDz");
  EXPECT_EQ(targets->at(1).title, "\xEF\xBF\xBD");
  EXPECT_EQ(targets->at(2).title, "\xF0\x9F\x98\x80 ok");
}

TEST(FirstCaptureTarget, CopiesTheFirst) {
  // An empty list gives no target rather than an error.
  EXPECT_EQ(first_capture_target({}), std::nullopt);
  std::vector<CaptureTarget> two = {display(0x1, "a", 1, 1), window(0x2, "b", 2, 2)};
  EXPECT_EQ(first_capture_target(two), two[0]);
}

}  // namespace
}  // namespace framegrab
