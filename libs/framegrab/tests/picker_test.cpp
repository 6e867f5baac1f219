/*
 * Drives run_target_picker against a scripted desktop and capture system and checks the answer,
 * the cleanup and the order of system calls. The picker thread turns the picked item into a target
 * id by comparing it with the items of the listed targets, and the calling thread lists the
 * targets again to turn that id back into a target. Each test therefore has to script the
 * desktop's handles and the system's items to agree, and have both installed before the pick
 * starts. The last test calls the thread's function directly to see the bare message.
 */
#include "framegrab/picker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "framegrab/capture_system.hpp"
#include "framegrab/testing/fake_capture_system.hpp"
#include "framegrab/testing/fake_desktop.hpp"
#include "platform/error.hpp"

namespace framegrab {
namespace {

using testing_support::FakeCaptureSystem;
using testing_support::FakeDesktop;
using testing_support::FakeItem;
using testing_support::kFakeOwnerWindow;
using testing_support::ScopedCaptureSystem;
using testing_support::ScopedDesktop;

constexpr NativeHandle kDisplay1 = 0x10001, kDisplay2 = 0x10002;
constexpr NativeHandle kEditor = 0x501, kBrowser = 0x502;
// A window whose handle has the first display's low 32 bits.
constexpr NativeHandle kLookalike = 0x5'0001'0001;

// A pick is matched on size and name together, so the four items differ in both. The cases below
// make two of them equal, or change one half, on purpose.
const FakeItem kDisplay1Item{ItemSize{1920, 1080}, u"DISPLAY1"};
const FakeItem kDisplay2Item{ItemSize{1280, 1024}, u"DISPLAY2"};
const FakeItem kEditorItem{ItemSize{800, 600}, u"Editor"};
const FakeItem kBrowserItem{ItemSize{1200, 900}, u"Browser"};

// Two displays and two windows, each with its capture item.
void two_and_two(FakeDesktop& desktop, FakeCaptureSystem& system) {
  desktop.monitors = {{kDisplay1, u"\\\\.\\DISPLAY1"}, {kDisplay2, u"\\\\.\\DISPLAY2"}};
  desktop.windows = {{.handle = kEditor, .text = u"Editor"},
                     {.handle = kBrowser, .text = u"Browser"}};
  // Keyed by the same handles as the desktop's lists. A listed handle missing here still appears
  // as a target, but asking for its item fails with kEFail.
  system.items = {{kDisplay1, kDisplay1Item},
                  {kDisplay2, kDisplay2Item},
                  {kEditor, kEditorItem},
                  {kBrowser, kBrowserItem}};
}

// Gives each test a filled desktop and system, already installed. A test that needs other fakes
// installs its own over these.
class Pick : public ::testing::Test {
 protected:
  Pick() : desktop_installed_(desktop_), system_installed_(system_) {
    two_and_two(desktop_, system_);
  }

  // The titles of the picked targets, or the error text.
  std::string pick() {
    // An error and an empty selection stay apart in the text: a pick that matches no target gives
    // "[]", while a cancel or failure begins with "error: ".
    auto picked = run_target_picker();
    if (!picked) return "error: " + picked.error();
    std::string titles;
    for (const CaptureTarget& t : *picked) titles += (titles.empty() ? "" : ", ") + t.title;
    return "[" + titles + "]";
  }

  // The fakes are declared before the objects that install them, so they are built first and
  // destroyed last. In the other order the installed pointer would outlive the system it points
  // to.
  FakeDesktop desktop_;
  FakeCaptureSystem system_;
  ScopedDesktop desktop_installed_;
  ScopedCaptureSystem system_installed_;
};

// Win32 codes come back as HRESULTs: 8 from the class registration reads 0x80070008 and 5 from the
// window reads 0x80070005. A description appears before the hex code only where the fake's
// describe() has one.
TEST_F(Pick, AnswersWhatThePickerEndedWith) {
  using Setup = std::function<void(FakeCaptureSystem&, FakeDesktop&)>;
  const struct {
    const char* what;
    Setup setup;
    std::string answer;
  } cases[] = {
      {"a display", [](auto& s, auto&) { s.picked = kDisplay2Item; }, "[\\\\.\\DISPLAY2]"},
      {"a window", [](auto& s, auto&) { s.picked = kBrowserItem; }, "[Browser]"},
      {"an item no target has",
       [](auto& s, auto&) {
         s.picked = FakeItem{ItemSize{1, 1}, u"x"};
       },
       "[]"},
      {"same size, other name",
       [](auto& s, auto&) {
         s.picked = FakeItem{kEditorItem.size, u"Other"};
       },
       "[]"},
      {"same name, other size",
       [](auto& s, auto&) {
         s.picked = FakeItem{ItemSize{800, 601}, u"Editor"};
       },
       "[]"},
      {"the first of two equal targets",
       [](auto& s, auto&) {
         // The second display and the browser window now have equal items. The display is listed
         // earlier, so it is the one answered, and only once.
         s.items[kBrowser] = kDisplay2Item;
         s.picked = kDisplay2Item;
       },
       "[\\\\.\\DISPLAY2]"},
      {"a matching target without an item is passed over",
       [](auto& s, auto&) {
         // The editor's own item lookup now fails, and the browser answers with the editor's size
         // and name. The failed lookup must not end the search before the browser is reached.
         s.items[kBrowser] = kEditorItem;
         s.items.erase(kEditor);
         s.picked = kEditorItem;
       },
       "[Browser]"},
      {"the same failure of both size queries counts as equal",
       [](auto& s, auto&) {
         // Two expected values that both hold errors compare equal when their codes are equal, so
         // a size that fails the same way on both sides still matches.
         s.items[kEditor].size = tl::unexpected(kEFail);
         s.picked = FakeItem{tl::unexpected(kEFail), u"Editor"};
       },
       "[Editor]"},
      {"failures with different codes differ",
       [](auto& s, auto&) {
         s.items[kEditor].name = tl::unexpected(kEFail);
         s.picked = FakeItem{kEditorItem.size, tl::unexpected(kEPointer)};
       },
       "[]"},
      {"a display wins the id it shares with a window",
       [](auto& s, auto& d) {
         // Ids keep the low 32 bits of a handle: 0x500010001 becomes 0x10001, the first display's
         // handle. The picker thread matches the window, but the calling thread looks up the id
         // and meets the display first.
         d.windows.push_back({.handle = kLookalike, .text = u"Lookalike"});
         s.items[kLookalike] = FakeItem{ItemSize{300, 200}, u"Lookalike"};
         s.picked = s.items[kLookalike];
       },
       "[\\\\.\\DISPLAY1]"},
      {"completed without an item", [](auto& s, auto&) { s.picked = std::nullopt; },
       "error: User canceled the picker"},
      {"completed, results unreadable", [](auto& s, auto&) { s.picked = tl::unexpected(kEFail); },
       "error: User canceled the picker"},
      {"canceled", [](auto& s, auto&) { s.statuses = {AsyncStatus::Canceled}; },
       "error: User canceled the picker"},
      {"the operation's error",
       [](auto& s, auto&) {
         s.statuses = {AsyncStatus::Error};
         // The cast is needed because Hresult is signed and failures are negative, while the
         // literal 0x80070005 is a positive value too large for it.
         s.error_code = static_cast<Hresult>(0x80070005);
       },
       "error: Windows API error: 0x80070005"},
      {"its error code unreadable",
       [](auto& s, auto&) {
         s.statuses = {AsyncStatus::Error};
         // With no code to read from the operation, the failure of the query itself is reported.
         s.error_code = tl::unexpected(kEFail);
       },
       "error: Windows API error: Unspecified error (0x80004005)"},
      {"a failed status query",
       [](auto& s, auto&) {
         // The first answer keeps the wait going for one round; the second ends the pick with the
         // query's own code.
         s.statuses = {AsyncStatus::Started, tl::unexpected(kEPointer)};
       },
       "error: Windows API error: 0x80004003"},
      {"a status of no known kind is asked again",
       [](auto& s, auto&) {
         s.statuses = {static_cast<AsyncStatus>(7), AsyncStatus::Completed};
         s.picked = kEditorItem;
       },
       "[Editor]"},
      {"the class is registered already",
       [](auto& s, auto&) {
         // This registration failure alone is passed over, because an existing class still serves
         // to create the window.
         s.register_result = tl::unexpected(kErrorClassAlreadyExists);
         s.picked = kEditorItem;
       },
       "[Editor]"},
      {"the class cannot be registered",
       [](auto& s, auto&) { s.register_result = tl::unexpected(8u); },
       "error: Windows API error: 0x80070008"},
      {"the window cannot be made", [](auto& s, auto&) { s.window_result = tl::unexpected(5u); },
       "error: Windows API error: 0x80070005"},
      // The system failed without a code: still no cancel of the user's.
      {"the class cannot be registered, no code",
       [](auto& s, auto&) { s.register_result = tl::unexpected(0u); },
       "error: Windows API error: the picker's owner window could not be made"},
      {"the window cannot be made, no code",
       [](auto& s, auto&) { s.window_result = tl::unexpected(0u); },
       "error: Windows API error: the picker's owner window could not be made"},
      {"the picker class is not registered",
       [](auto& s, auto&) { s.create_picker_result = kRegdbEClassNotReg; },
       "error: Windows API error: Class not registered (0x80040154)"},
      {"the picker cannot take an owner window",
       [](auto& s, auto&) { s.create_picker_result = kEPointer; },
       "error: Windows API error: 0x80004003"},
      {"the pick cannot start", [](auto& s, auto&) { s.pick_result = kEFail; },
       "error: Windows API error: Unspecified error (0x80004005)"},
  };
  for (const auto& c : cases) {
    // Fresh fakes for each case keep changed items and journal entries from leaking into the next.
    // They must be filled before they are installed and the pick runs.
    FakeDesktop desktop;
    FakeCaptureSystem system;
    two_and_two(desktop, system);
    c.setup(system, desktop);
    ScopedDesktop d(desktop);
    ScopedCaptureSystem s(system);
    EXPECT_EQ(pick(), c.answer) << c.what;
    // Read straight after pick() returns, so this and the next check also need the picker thread
    // to have finished its cleanup by then.
    EXPECT_EQ(system.live_objects(), 0) << c.what;  // item, operation and picker released
    EXPECT_EQ(system.count("uninitialize"), 1) << c.what;
  }
}

TEST_F(Pick, SleepsInTheMessageWaitWhileThePickerIsOpen) {
  // Three Started answers give three rounds of dispatch and wait; the fourth query finds Completed
  // and goes on to the results without another wait.
  system_.statuses = {AsyncStatus::Started, AsyncStatus::Started, AsyncStatus::Started,
                      AsyncStatus::Completed};
  system_.picked = kEditorItem;
  EXPECT_EQ(pick(), "[Editor]");
  // The whole journal is compared, so an extra or reordered call fails the test. Looking up the
  // targets' items writes no entry, which is why none shows between "results" and "destroy".
  const std::vector<std::string> expected = {
      "initialize",
      "register class",
      "create window",
      "create picker for 0x7770",
      "pick",
      "status",
      "dispatch",
      "wait 15ms",
      "status",
      "dispatch",
      "wait 15ms",
      "status",
      "dispatch",
      "wait 15ms",
      "status",
      "results",
      // after the match: the owner window goes, then what is left in the queue
      "destroy 0x7770",
      "discard",
      "uninitialize",
  };
  EXPECT_EQ(system_.journal(), expected);
}

TEST_F(Pick, DestroysTheOwnerWindowOnEveryRoad) {
  system_.statuses = {AsyncStatus::Canceled};
  EXPECT_EQ(pick(), "error: User canceled the picker");
  // Exactly one destroy: a cancel must neither leave the window behind nor release it twice.
  EXPECT_EQ(system_.count("destroy 0x7770"), 1);
  EXPECT_EQ(system_.journal().back(), "uninitialize");
}

// CoInitializeEx: S_OK and S_FALSE are balanced by CoUninitialize; RPC_E_CHANGED_MODE (the
// thread has another apartment) goes on without; any other failure ends the pick.
TEST_F(Pick, KeepsTheComRule) {
  const struct {
    Hresult code;
    std::string answer;
    int uninitialised;
  } cases[] = {
      {kSOk, "[Editor]", 1},
      {kSFalse, "[Editor]", 1},
      {kRpcEChangedMode, "[Editor]", 0},
      {kEOutOfMemory, "error: Failed to initialize COM: 0x8007000E", 0},
      {kEFail, "error: Failed to initialize COM: Unspecified error (0x80004005)", 0},
  };
  for (const auto& c : cases) {
    FakeCaptureSystem system;
    // A new system has no items. Without this copy the editor would match nothing and the
    // successful cases would answer "[]".
    system.items = system_.items;
    system.initialize_result = c.code;
    system.picked = kEditorItem;
    // Replaces only the capture system; the desktop stays the fixture's. Leaving the scope
    // installs null rather than the fixture's system, so each round needs its own.
    ScopedCaptureSystem s(system);
    EXPECT_EQ(pick(), c.answer) << c.code;
    EXPECT_EQ(system.count("uninitialize"), c.uninitialised) << c.code;
    // kRpcEChangedMode is negative too, yet the pick continues, so it is excluded here. After the
    // other failures nothing past the first call may be touched.
    if (c.code < 0 && c.code != kRpcEChangedMode) {
      EXPECT_EQ(system.journal(), std::vector<std::string>{"initialize"}) << c.code;
    }
  }
}

TEST_F(Pick, ClosesTheChannelWhenTheListingFailsOnThePickerThread) {
  system_.picked = kEditorItem;
  desktop_.fail_windows = true;
  // The thread ends without sending a message, and the caller reports that as an error instead of
  // waiting forever.
  EXPECT_EQ(pick(), "error: Picker thread channel closed unexpectedly");
  EXPECT_EQ(system_.live_objects(), 0);
  EXPECT_EQ(system_.count("uninitialize"), 1);
}

TEST_F(Pick, PanicsWhenTheListingFailsOnTheCallingThread) {
  system_.picked = kEditorItem;
  // The same kind of failure has a different outcome on this side: the caller panics, where a
  // failed listing on the picker thread gives an error text.
  desktop_.fail_monitors_from_call = 2;  // the picker thread's listing works, the second not
  try {
    (void)run_target_picker();
    // Reached only if the pick returns normally, with a target or with an error.
    ADD_FAILURE() << "no panic";
  } catch (const platform::Panic& panic) {
    EXPECT_EQ(panic.message(), kFailedToEnumerateMonitors);
  }
}

// An exception on the picker thread must not end the process: the thread ends without answering
// and gives back what it made.
TEST_F(Pick, ClosesTheChannelWhenThePickerThreadThrows) {
  system_.statuses = {AsyncStatus::Started};
  // Thrown from inside the first status query, when the window, the picker and the operation all
  // exist, so the checks below cover the release of each.
  system_.on_status = [] { throw std::runtime_error("broken"); };
  EXPECT_EQ(pick(), "error: Picker thread channel closed unexpectedly");
  EXPECT_EQ(system_.live_objects(), 0);
  EXPECT_EQ(system_.count("destroy 0x7770"), 1);
  EXPECT_EQ(system_.journal().back(), "uninitialize");
}

TEST(PickerThread, SendsOneMessage) {
  FakeDesktop desktop;
  desktop.monitors = {{kDisplay1, u"\\\\.\\DISPLAY1"}};
  FakeCaptureSystem system;
  system.items = {{kDisplay1, kDisplay1Item}};
  system.picked = kDisplay1Item;
  ScopedDesktop d(desktop);
  ScopedCaptureSystem s(system);
  PickerSender sender;
  // The future has to be taken before the sender is moved into the call.
  auto receiver = sender.get_future();
  // Runs on the test's own thread, so the message is already there when the receiver is read, and
  // no second listing turns the id into a target.
  picker_thread_main(std::move(sender));
  EXPECT_EQ(receiver.get(), PickerMessage(PickedTargetId{static_cast<uint32_t>(kDisplay1)}));
}

}  // namespace
}  // namespace framegrab
