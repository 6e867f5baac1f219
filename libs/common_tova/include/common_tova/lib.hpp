#pragma once
// The log start: the file log that every log record of the process goes to, its folder, its
// daily rotation and its level spec.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "logging/log.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"

namespace tova {

inline constexpr std::string_view kAppFolderName = "skyloom";
// The target of the USB library's own records, which the default level spec silences.
inline constexpr std::string_view kUsbLibraryTarget = "platform::usb";
inline constexpr std::string_view kDefaultLogSpec = "debug, platform::usb=off";
// The environment variable whose value, when set, replaces the default level spec.
inline constexpr const char* kLogSpecVariable = "SKYLOOM_LOG";

// Which records pass: a default level, then per-target levels. The text form is comma-separated
// items, each a level ("off", "error", "warn", "info", "debug", "trace", in any case) that sets
// the default, or `target=level`. A target governs itself and the targets below it
// (`a::b` covers `a::b::c`, not `a::bc`); the longest matching target wins. Without a default
// level, targets that no entry covers are off.
class LevelSpec {
 public:
  static std::optional<LevelSpec> parse(std::string_view text);

  logging::Level level_for(std::string_view target) const;
  bool enabled(logging::Level level, std::string_view target) const {
    return level != logging::Level::Off && level <= level_for(target);
  }

 private:
  logging::Level default_level_ = logging::Level::Off;
  std::vector<std::pair<std::string, logging::Level>> targets_;
};

// The time source of the rotation; tests inject their own.
struct LogClock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<platform::LocalDateTime(std::chrono::system_clock::time_point)> to_local;

  static LogClock system();
};

struct FileLogConfig {
  std::string folder;
  std::string base_name;  // the live file is <base>_rCURRENT.log
  LevelSpec spec;
  // Records at this level and more severe are also written to the console; Off for none.
  logging::Level duplicate_to_console = logging::Level::Off;
  LogClock clock = LogClock::system();
  std::function<void(std::string_view)> console = platform::write_standard_error;
};

// Writes "LEVEL: message" lines to <folder>/<base>_rCURRENT.log. When the local date changes, the
// first record of the new day renames the live file to <base>_r<YYYY-mm-dd_HH-MM-SS>.log (the
// moment of rotation), deletes the older rotated files and starts a new live file. A live file
// left by an earlier run is continued; its last change counts as the day it belongs to. Records
// of all threads are serialised; write failures are dropped.
class FileLogger final : public logging::Logger {
 public:
  // Creates the folder and opens the live file.
  [[nodiscard]] static tl::expected<std::unique_ptr<FileLogger>, std::string> start(
      FileLogConfig config);

  bool enabled(logging::Level level, std::string_view target) const noexcept override;
  void write(const logging::Record& record) noexcept override;

  const std::string& live_file_path() const { return live_path_; }

 private:
  explicit FileLogger(FileLogConfig config);
  void rotate(const platform::LocalDateTime& now);  // under mutex_

  FileLogConfig config_;
  std::string live_path_;
  std::mutex mutex_;  // guards file_ and day_, and orders the lines
  std::unique_ptr<platform::AppendFile> file_;
  platform::LocalDateTime day_;  // only the date counts
};

// The log folder: the local application-data folder, then `app`, then `logs`. None when the
// system cannot name the local application-data folder; panics when its path is not Unicode.
std::optional<std::string> get_log_path(std::string_view app);

// Starts the process's file log (once per process; a later start reports its failure to the
// logger already installed). The level spec comes from kLogSpecVariable when set,
// else `default_spec`; an unparsable one starts no log.
void init_logger(std::string_view app, std::string_view default_spec,
                 logging::Level duplicate_to_console);

}  // namespace tova
