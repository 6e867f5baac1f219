/*
 * Tests the log level specifications, the rotating file log and the start of the process-wide
 * logger. LoggerFixture gives FileLogger a scratch folder, a clock that the test moves by hand and
 * a console that collects lines, so days can pass without waiting. The init_logger tests use the
 * shared logger instead and must uninstall it themselves. Most checks read the log files back and
 * compare their exact content.
 */
#include "common_tova/lib.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "logging/capture.hpp"
#include "platform/command_line.hpp"
#include "platform/error.hpp"
#include "test_support.hpp"

namespace tova {
namespace {

using logging::Level;
using namespace std::chrono;
using testing_support::CapturingConsole;
using testing_support::FakeKnownFolders;
using testing_support::read_text;
using testing_support::ScratchDir;

TEST(LevelSpec, DefaultSpecLetsEverythingButTheUsbLibraryThroughAtDebug) {
  auto spec = LevelSpec::parse(kDefaultLogSpec);
  ASSERT_TRUE(spec);
  // The last target begins with the same letters as the USB library but is a different path
  // component, so it must not be silenced.
  for (std::string_view target : {"statekeep::persistent", "common_tova", "platform::usbx"})
    EXPECT_TRUE(spec->enabled(Level::Debug, target)) << target;
  EXPECT_FALSE(spec->enabled(Level::Trace, "common_tova"));
  // Error is refused as well, so the library is off altogether, including the targets below it.
  for (std::string_view target : {kUsbLibraryTarget, std::string_view("platform::usb::hotplug")})
    EXPECT_FALSE(spec->enabled(Level::Error, target)) << target;
}

TEST(LevelSpec, MatchesTheLongestTargetPrefixByPathComponents) {
  // Level names are accepted in upper case, and spaces around items and equals signs are ignored.
  auto spec = LevelSpec::parse(" WARN , a=debug,a::b = off, a::b::c=trace, x::y=info ");
  ASSERT_TRUE(spec);
  // The longest matching path wins: a::b::c::d takes trace from a::b::c, although a::b is off.
  // Matching stops at component borders, so a::bc falls under a and not a::b, and ab gets the
  // default. x is shorter than x::y and gets the default too.
  const struct {
    std::string_view target;
    Level level;
  } cases[] = {
      {"other", Level::Warn},   {"a", Level::Debug},     {"a::z", Level::Debug},
      {"a::b", Level::Off},     {"a::b::q", Level::Off}, {"a::b::c::d", Level::Trace},
      {"a::bc", Level::Debug},  {"ab", Level::Warn},     {"x", Level::Warn},
      {"x::y::z", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(spec->level_for(c.target), c.level) << c.target;

  auto info = LevelSpec::parse("info");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->enabled(Level::Debug, "common_tova"));
  EXPECT_TRUE(info->enabled(Level::Info, "common_tova"));

  auto only = LevelSpec::parse("common_tova=info");  // no default: the rest is off
  ASSERT_TRUE(only);
  EXPECT_EQ(only->level_for("statekeep"), Level::Off);
  EXPECT_EQ(LevelSpec::parse("")->level_for("a"), Level::Off);
}

TEST(LevelSpec, RejectsUnparsableSpecs) {
  // One bad item is enough to reject the whole text, as in the last case, where "info" alone would
  // be valid.
  for (std::string_view bad : {"loud", "a=", "=info", "a=b=c", "a b=info", "info, a=verbose"})
    EXPECT_FALSE(LevelSpec::parse(bad)) << bad;
}

// A clock set by the test; local time is UTC.
struct TestClock {
  // Starts at 10:00 on 14 March 2026, from which the dates in the rotated file names below follow.
  system_clock::time_point now = sys_days{year{2026} / 3 / 14} + hours{10};

  // The returned functions hold a pointer to this object, so moving now changes the time a running
  // logger sees. The object must outlive that logger.
  LogClock clock() {
    return LogClock{
        [this] { return now; },
        [](system_clock::time_point t) {
          // Splits the time into whole days and the remainder, from which the date and the time of
          // day are taken separately.
          auto day = floor<days>(t);
          year_month_day ymd{day};
          hh_mm_ss hms{floor<seconds>(t - day)};
          return platform::LocalDateTime{
              int(ymd.year()),          int(unsigned(ymd.month())), int(unsigned(ymd.day())),
              int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count())};
        }};
  }
};

// Paths of the tests: a / b.
std::string operator/(const std::string& a, std::string_view b) {
  return platform::join_path(a, b);
}

std::vector<std::string> names_in(const std::string& folder) {
  auto names = platform::file_system().get().list_directory(folder);
  EXPECT_TRUE(names);
  if (!names) return {};
  // Sorted because a directory listing has no order to rely on, and the tests compare whole lists.
  std::sort(names->begin(), names->end());
  return *names;
}

// The logger writes to the members through pointers, so it must be destroyed before the fixture.
// Declaring the fixture first in a test ensures this.
struct LoggerFixture {
  ScratchDir dir;
  TestClock time;
  std::vector<std::string> console;

  std::unique_ptr<FileLogger> start(std::string_view spec = kDefaultLogSpec,
                                    Level duplicate = Level::Off) {
    FileLogConfig config;
    config.folder = dir / "skyloom/logs";
    config.base_name = "skyloom_ui";
    // The specification must be valid, since the parse result is used without a check.
    config.spec = *LevelSpec::parse(spec);
    config.duplicate_to_console = duplicate;
    config.clock = time.clock();
    config.console = [this](std::string_view line) { console.emplace_back(line); };
    auto logger = FileLogger::start(std::move(config));
    EXPECT_TRUE(logger) << (logger ? "" : logger.error());
    // A failed start is recorded as a test failure and gives null, so callers can stop before
    // using the logger.
    return logger ? std::move(*logger) : nullptr;
  }
  void log(FileLogger& logger, Level level, std::string_view target, std::string_view message) {
    // Asks enabled first and writes only what passes, so the expected files reflect the
    // specification as well as the line format.
    if (logger.enabled(level, target)) logger.write({level, target, message});
  }
  std::string file(std::string_view name) { return read_text(dir / "skyloom/logs" / name); }
};

TEST(FileLogger, WritesLevelAndMessageLinesOnly) {
  LoggerFixture f;
  auto logger = f.start(kDefaultLogSpec, Level::Warn);
  ASSERT_TRUE(logger);
  EXPECT_EQ(names_in(f.dir / "skyloom/logs"), std::vector<std::string>{"skyloom_ui_rCURRENT.log"});
  f.log(*logger, Level::Debug, "statekeep::persistent", "loaded x from y");
  // Line breaks inside a message are kept as they are, so one record may cover several lines and
  // only its first has a level.
  f.log(*logger, Level::Error, "statekeep::format", "failed to parse x as JSON\n\nexpected value");
  f.log(*logger, Level::Error, kUsbLibraryTarget, "usb noise");
  f.log(*logger, Level::Trace, "common_tova", "too fine");
  f.log(*logger, Level::Warn, "a", "warned");
  EXPECT_EQ(f.file("skyloom_ui_rCURRENT.log"),
            "DEBUG: loaded x from y\n"
            "ERROR: failed to parse x as JSON\n\nexpected value\n"
            "WARN: warned\n");
  // Records at warn or above are copied to the console with their line end. The USB error is
  // missing because the specification had already refused it.
  EXPECT_EQ(f.console,
            (std::vector<std::string>{"ERROR: failed to parse x as JSON\n\nexpected value\n",
                                      "WARN: warned\n"}));
}

TEST(FileLogger, RotatesOnTheFirstRecordOfANewDayAndKeepsTheNewestRotatedFile) {
  LoggerFixture f;
  // Files of others stay: another program's rotated log and an unrelated file.
  ASSERT_TRUE(f.start());  // creates the folder
  ASSERT_TRUE(platform::replace_file(f.dir / "skyloom/logs/other_r2026-01-01_00-00-00.log", "o"));
  ASSERT_TRUE(platform::replace_file(f.dir / "skyloom/logs/notes.txt", "n"));

  // The day changes twice below, with a single logger running throughout, so rotation must happen
  // while writing and not just at the start.
  auto logger = f.start();
  f.log(*logger, Level::Info, "a", "one");
  f.time.now += hours{13} + minutes{59};  // 23:59 the same day
  f.log(*logger, Level::Info, "a", "two");
  f.time.now += minutes{1} + seconds{5};  // 00:00:05 the next day
  f.log(*logger, Level::Info, "a", "three");
  // The name carries the moment of rotation, 00:00:05 on the 15th, not the day of the content,
  // which is from the 14th.
  EXPECT_EQ(f.file("skyloom_ui_r2026-03-15_00-00-05.log"), "INFO: one\nINFO: two\n");
  EXPECT_EQ(f.file("skyloom_ui_rCURRENT.log"), "INFO: three\n");

  f.time.now += days{1} + hours{8};  // the day after, 08:00:05
  f.log(*logger, Level::Info, "a", "four");
  // One rotated file is kept: the one from the 15th is gone once the 16th's exists. The other
  // program's file stays although its name has the same pattern, because its base name differs.
  EXPECT_EQ(
      names_in(f.dir / "skyloom/logs"),
      (std::vector<std::string>{"notes.txt", "other_r2026-01-01_00-00-00.log",
                                "skyloom_ui_r2026-03-16_08-00-05.log", "skyloom_ui_rCURRENT.log"}));
  EXPECT_EQ(f.file("skyloom_ui_r2026-03-16_08-00-05.log"), "INFO: three\n");
  EXPECT_EQ(f.file("skyloom_ui_rCURRENT.log"), "INFO: four\n");
}

TEST(FileLogger, ContinuesALiveFileOfTodayAndRotatesOneOfAnEarlierDay) {
  LoggerFixture f;
  f.time.now = system_clock::now();  // the live file written below is from "today"
  {
    // The inner scope destroys the first logger before the next one opens the same file.
    auto first = f.start();
    f.log(*first, Level::Info, "a", "earlier run");
  }
  {
    auto same_day = f.start();
    f.log(*same_day, Level::Info, "a", "same day");
  }
  EXPECT_EQ(f.file("skyloom_ui_rCURRENT.log"), "INFO: earlier run\nINFO: same day\n");

  // Only the logger's clock moves on; the file on disk keeps its real time and so appears to be
  // from an earlier day.
  f.time.now += days{2};
  auto later = f.start();
  f.log(*later, Level::Info, "a", "two days on");
  EXPECT_EQ(f.file("skyloom_ui_rCURRENT.log"), "INFO: two days on\n");
  auto names = names_in(f.dir / "skyloom/logs");
  ASSERT_EQ(names.size(), 2u);
  // The rotated file comes first after sorting, because a digit of its date sorts before the C of
  // CURRENT.
  EXPECT_EQ(f.file(names[0]), "INFO: earlier run\nINFO: same day\n") << names[0];
}

TEST(FileLogger, StartFailsWhenAFileIsWhereTheFolderShouldBe) {
  LoggerFixture f;
  // An ordinary file takes the name of the parent folder, so the log folder below it cannot be
  // created.
  ASSERT_TRUE(platform::replace_file(f.dir / "skyloom", "x"));
  FileLogConfig config;
  config.folder = f.dir / "skyloom/logs";
  config.base_name = "skyloom_ui";
  auto logger = FileLogger::start(std::move(config));
  ASSERT_FALSE(logger);
  // rfind with position 0 tests for a prefix; the rest of the message varies with the scratch path
  // and the system.
  EXPECT_EQ(logger.error().rfind("failed to create the log folder ", 0), 0u) << logger.error();
}

TEST(GetLogPath, IsTheLocalFolderThenAppThenLogs) {
  ScratchDir dir;
  FakeKnownFolders folders(dir);
  EXPECT_EQ(get_log_path("skyloom"), folders.local() / "skyloom" / "logs");
  folders.unicode = false;
  EXPECT_THROW(get_log_path("skyloom"), platform::Panic);
  // unicode is still false here, yet nothing is thrown: a missing folder is dealt with before its
  // text is looked at.
  folders.missing = true;
  EXPECT_EQ(get_log_path("skyloom"), std::nullopt);
}

TEST(InitLogger, StartsTheFileLogOnceNamedAfterTheProgram) {
  ScratchDir dir;
  FakeKnownFolders folders(dir);
  CapturingConsole console;
  logging::set_logger(nullptr);  // the Windows suite runs every case in one process

  init_logger("skyloom", kDefaultLogSpec, Level::Off);
  std::string folder = folders.local() / "skyloom" / "logs";
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Logs will be saved to: " + folder});
  std::string stem(platform::path_file_stem(platform::first_command_line_argument().value()));
  // The live file is named after the running program, so the name is computed from the command
  // line instead of being written out.
  std::string live = folder / (stem + "_rCURRENT.log");
  logging::debug("skyloom_core::api::services::socket_service", "started {}", 1);
  logging::info(kUsbLibraryTarget, "silenced");

  init_logger("skyloom", kDefaultLogSpec, Level::Off);  // a second start reports to the first
  // The pointer is fetched before set_logger clears it, and the logger is deleted only once it is
  // no longer installed, so nothing can log through a freed object.
  logging::Logger* installed = logging::installed_logger();
  logging::set_logger(nullptr);
  delete installed;
  // The silenced line is absent, and the failure of the second start is written by the logger that
  // was already running.
  EXPECT_EQ(read_text(live),
            "DEBUG: started 1\n"
            "ERROR: Failed to start logger: a logger is already installed for this process\n");
  // The second start printed the folder line again before it failed.
  EXPECT_EQ(console.lines().size(), 2u);
}

TEST(InitLogger, DoesNothingWithoutALocalFolderOrWithABadSpec) {
  ScratchDir dir;
  FakeKnownFolders folders(dir);
  CapturingConsole console;
  logging::set_logger(nullptr);

  init_logger("skyloom", "not a spec", Level::Off);
  EXPECT_EQ(logging::installed_logger(), nullptr);
  EXPECT_EQ(console.lines().size(), 1u);  // the folder line only
  // A bad specification is noticed before any folder is created, so nothing is left on disk.
  EXPECT_FALSE(platform::file_system().get().metadata(folders.local()));

  folders.missing = true;
  init_logger("skyloom", kDefaultLogSpec, Level::Off);
  EXPECT_EQ(logging::installed_logger(), nullptr);
  // The count is unchanged from above: without a local folder there is no path to announce, and no
  // line is printed.
  EXPECT_EQ(console.lines().size(), 1u);
}

}  // namespace
}  // namespace tova
