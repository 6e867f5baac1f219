/*
 * Tests the environment variables that steer the known folders and the log specification. The
 * first test changes the variables step by step, so each group of checks builds on the state left
 * by the one before. The logger tests point the local folder at a scratch directory and read back
 * what was logged and printed.
 */
#include "common_tova/lib.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/command_line.hpp"
#include "platform/known_folders.hpp"
#include "test_support.hpp"

namespace tova {
namespace {

using testing_support::CapturingConsole;
using testing_support::read_text;
using testing_support::ScratchDir;

// Each case runs in a process of its own here, so the environment is the test's to change.

TEST(LinuxKnownFolders, ComeFromTheSkyloomVariablesElseTheXdgFolders) {
  auto path = [](platform::KnownFolder folder) {
    auto p = platform::known_folders().get().path(folder);
    return p ? p->text : "<none>";
  };
  using platform::KnownFolder;
  // With the overriding variables cleared, both folders are derived from HOME.
  setenv("HOME", "/home/u", 1);
  unsetenv("SKYLOOM_ROAMING_APPDATA");
  unsetenv("SKYLOOM_LOCAL_APPDATA");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(path(KnownFolder::RoamingAppData), "/home/u/.config");
  EXPECT_EQ(path(KnownFolder::LocalAppData), "/home/u/.local/share");

  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  EXPECT_EQ(path(KnownFolder::RoamingAppData), "/xdg/config");
  EXPECT_EQ(path(KnownFolder::LocalAppData), "/home/u/.local/share");

  // The app's own variable wins over XDG_CONFIG_HOME, which is still set to /xdg/config.
  setenv("SKYLOOM_ROAMING_APPDATA", "/r", 1);
  // The byte 0xFF cannot occur in UTF-8. The folder is still returned, but flagged as not Unicode
  // so that callers can refuse it.
  setenv("SKYLOOM_LOCAL_APPDATA", "/l\xFF", 1);
  EXPECT_EQ(path(KnownFolder::RoamingAppData), "/r");
  auto local = platform::known_folders().get().path(KnownFolder::LocalAppData);
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->unicode);

  unsetenv("SKYLOOM_ROAMING_APPDATA");
  unsetenv("XDG_CONFIG_HOME");
  // HOME was the last source left for the roaming folder, so there is no path at all now.
  unsetenv("HOME");
  EXPECT_EQ(path(KnownFolder::RoamingAppData), "<none>");
}

TEST(InitLogger, TakesTheSpecFromTheEnvironment) {
  ScratchDir dir;
  CapturingConsole console;
  setenv("SKYLOOM_LOCAL_APPDATA", dir.path().c_str(), 1);
  // The variable replaces the default specification as a whole. Debug lines disappear, and the USB
  // target, which the default silences, is let through.
  setenv(kLogSpecVariable, "info", 1);
  init_logger("skyloom", kDefaultLogSpec, logging::Level::Off);
  logging::debug("common_tova", "hidden");
  logging::info("common_tova", "shown");
  logging::info(kUsbLibraryTarget, "shown too: the variable replaced the default");
  std::string stem(platform::path_file_stem(platform::first_command_line_argument().value()));
  EXPECT_EQ(read_text(dir.path() + "/skyloom/logs/" + stem + "_rCURRENT.log"),
            "INFO: shown\nINFO: shown too: the variable replaced the default\n");
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"Logs will be saved to: " + dir.path() + "/skyloom/logs"});
}

TEST(InitLogger, StartsNoLogForAnUnparsableVariable) {
  ScratchDir dir;
  CapturingConsole console;
  setenv("SKYLOOM_LOCAL_APPDATA", dir.path().c_str(), 1);
  // The first item is valid, but the bad second one rejects the entire text, and the default is
  // not used in its place.
  setenv(kLogSpecVariable, "debug,=", 1);
  init_logger("skyloom", kDefaultLogSpec, logging::Level::Off);
  EXPECT_EQ(logging::installed_logger(), nullptr);
  EXPECT_EQ(console.lines().size(), 1u);
}

}  // namespace
}  // namespace tova
