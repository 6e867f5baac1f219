/*
 * Sets up file logging for the process. init_logger finds the log folder, takes a level
 * specification from the environment or the caller's default, starts a FileLogger and installs it
 * globally. Records then arrive through write, which appends to a live file and rotates it when
 * the local day changes, keeping one rotated file. A mutex guards the day and the open file, as
 * records may come from several threads.
 */
#include "common_tova/lib.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/known_folders.hpp"

namespace tova {
namespace {

using logging::Level;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Letter case is ignored for ASCII: "WARN" is accepted, but "warning" is not, since the whole word
// must match.
std::optional<Level> parse_level(std::string_view word) {
  std::string lower;
  for (char c : word) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  const std::pair<std::string_view, Level> levels[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [name, level] : levels)
    if (lower == name) return level;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target)
    if (c == ' ' || c == '\t' || c == '=') return false;
  return true;
}

// An entry covers its own target and the ones nested under it. "net" covers "net" and "net::http",
// but not "network", where the two characters after the prefix are "wo" instead of "::".
bool covers(std::string_view entry, std::string_view target) {
  if (target.size() < entry.size() || target.compare(0, entry.size(), entry) != 0) return false;
  return target.size() == entry.size() || target.substr(entry.size(), 2) == "::";
}

bool same_day(const platform::LocalDateTime& a, const platform::LocalDateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// <base>_rYYYY-mm-dd_HH-MM-SS.log, or with -N before .log when that name was taken.
bool is_rotated_name(std::string_view name, std::string_view base) {
  std::string prefix = std::string(base) + "_r";
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
  // The stamp takes 19 characters and ".log" four, so a shorter rest cannot match. The check also
  // keeps name[i] within bounds in the loop.
  if (name.size() < shape.size() + 4) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = name[i] >= '0' && name[i] <= '9';
    if (shape[i] == 'd' ? !digit : name[i] != shape[i]) return false;
  }
  name.remove_prefix(shape.size());
  if (name.size() < 4 || name.substr(name.size() - 4) != ".log") return false;
  name.remove_suffix(4);
  // What is left is the optional counter: nothing or "-2" passes, while "-" and "-2a" do not.
  if (name.empty()) return true;
  if (name.front() != '-' || name.size() < 2) return false;
  for (char c : name.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Reads comma-separated items. "info, net=debug" sets the default to info and adds an entry for
// net. Blank items are skipped, a later bare level replaces an earlier one, and one malformed item
// rejects the whole text.
std::optional<LevelSpec> LevelSpec::parse(std::string_view text) {
  LevelSpec spec;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) {
      // The split is at the first equals sign, so "a=b=info" fails: "b=info" is no level.
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level) return std::nullopt;
        spec.default_level_ = *level;
      } else {
        std::string_view target = trim(item.substr(0, eq));
        auto level = parse_level(trim(item.substr(eq + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        spec.targets_.emplace_back(target, *level);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return spec;
}

// With "net=warn,net::http=debug" the target "net::http::client" gets debug and "net::dns" gets
// warn. A target without a covering entry gets the default.
Level LevelSpec::level_for(std::string_view target) const {
  Level level = default_level_;
  size_t best = 0;
  bool found = false;
  for (const auto& [entry, entry_level] : targets_) {
    // Longest entry wins; of equal ones the later.
    if (covers(entry, target) && (!found || entry.size() >= best)) {
      level = entry_level;
      best = entry.size();
      found = true;
    }
  }
  return level;
}

LogClock LogClock::system() {
  return LogClock{[] { return std::chrono::system_clock::now(); }, platform::to_local_time};
}

// live_path_ is built from config_, not from the moved-from parameter, so config_ must be declared
// before it.
FileLogger::FileLogger(FileLogConfig config)
    : config_(std::move(config)),
      live_path_(platform::join_path(config_.folder, config_.base_name + "_rCURRENT.log")) {}

// Creates the folder and opens the live file before handing the logger out, so the caller hears of
// either failure here. Later failures, inside write, stay silent.
tl::expected<std::unique_ptr<FileLogger>, std::string> FileLogger::start(FileLogConfig config) {
  platform::FileSystem& fs = platform::file_system().get();
  if (auto made = fs.create_directories(config.folder); !made)
    return tl::unexpected(
        fmt::format("failed to create the log folder {}: {}", config.folder, made.error().text()));
  std::unique_ptr<FileLogger> logger(new FileLogger(std::move(config)));
  const LogClock& clock = logger->config_.clock;
  // A live file of an earlier run belongs to the day it was last written.
  auto existing = fs.metadata(logger->live_path_);
  logger->day_ = clock.to_local(existing ? existing->modified : clock.now());
  auto file = fs.open_append(logger->live_path_);
  if (!file)
    return tl::unexpected(
        fmt::format("failed to open {}: {}", logger->live_path_, file.error().text()));
  logger->file_ = std::move(*file);
  return logger;
}

bool FileLogger::enabled(Level level, std::string_view target) const noexcept {
  return config_.spec.enabled(level, target);
}

void FileLogger::write(const logging::Record& record) noexcept {
  try {
    std::string line;
    line.reserve(record.message.size() + 8);
    line.append(logging::level_name(record.level)).append(": ").append(record.message);
    line.push_back('\n');
    // Held for the day check, a rotation, the append and the console copy, so lines of different
    // threads neither mix nor reach a file during its rename.
    std::lock_guard lock(mutex_);
    platform::LocalDateTime now = config_.clock.to_local(config_.clock.now());
    if (!same_day(now, day_)) rotate(now);
    if (!file_) {  // lost at a failed rotation: try again with every record
      if (auto file = platform::file_system().get().open_append(live_path_))
        file_ = std::move(*file);
    }
    if (file_) (void)file_->append(line);
    // The console copy does not depend on the file: it is made even when no file could be opened.
    if (config_.duplicate_to_console != Level::Off &&
        record.level <= config_.duplicate_to_console && config_.console)
      config_.console(line);
  } catch (...) {
    // A failing log must never fail the caller.
  }
}

// The caller must hold mutex_. The new name carries the moment of rotation, not the day the
// records belong to. If the rename fails, the live file is reopened and simply grows on.
void FileLogger::rotate(const platform::LocalDateTime& now) {
  platform::FileSystem& fs = platform::file_system().get();
  day_ = now;     // once per day, also when the steps below fail
  file_.reset();  // closed before the rename: Windows renames no open file
  if (fs.metadata(live_path_)) {
    std::string stamp = fmt::format("{}_r{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", config_.base_name,
                                    now.year, now.month, now.day, now.hour, now.minute, now.second);
    std::string rotated_name = stamp + ".log";
    // Tries the plain name, then "-1", "-2" and so on until one is free, so that an existing file
    // is not overwritten.
    for (int n = 1; fs.metadata(platform::join_path(config_.folder, rotated_name)); ++n)
      rotated_name = fmt::format("{}-{}.log", stamp, n);
    if (fs.rename_over(live_path_, platform::join_path(config_.folder, rotated_name))) {
      // Only the newest rotated file stays.
      if (auto names = fs.list_directory(config_.folder)) {
        // Reached only after a successful rename, so a failed one deletes nothing. The name test
        // spares files in the folder that do not have the rotated form.
        for (const std::string& name : *names)
          if (name != rotated_name && is_rotated_name(name, config_.base_name))
            (void)fs.remove_file(platform::join_path(config_.folder, name));
      }
    }
  }
  if (auto file = fs.open_append(live_path_)) file_ = std::move(*file);
}

// Gives <local application data>/<app>/logs, or nothing when the platform has no such folder. The
// folder is not created here.
std::optional<std::string> get_log_path(std::string_view app) {
  auto local = platform::known_folders().get().path(platform::KnownFolder::LocalAppData);
  if (!local) return std::nullopt;
  if (!local->unicode)
    throw platform::Panic(
        fmt::format("the local application data folder {} is not valid Unicode", local->text));
  return platform::join_path(platform::join_path(local->text, app), "logs");
}

void init_logger(std::string_view app, std::string_view default_spec, Level duplicate_to_console) {
  std::optional<std::string> folder = get_log_path(app);
  if (!folder) return;
  platform::print_line(fmt::format("Logs will be saved to: {}", *folder));
  const char* from_env = std::getenv(kLogSpecVariable);
  // A variable that is set takes precedence even when it is empty. A malformed specification
  // leaves the process without this logger, with no fallback to the default.
  std::optional<LevelSpec> spec =
      LevelSpec::parse(from_env ? std::string_view(from_env) : default_spec);
  if (!spec) return;

  FileLogConfig config;
  config.folder = *folder;
  auto program = platform::first_command_line_argument();
  std::string_view stem = program ? platform::path_file_stem(*program) : std::string_view();
  // The log is named after the running program, or after app when the program name is absent or
  // has no stem.
  config.base_name = stem.empty() ? std::string(app) : std::string(stem);
  config.spec = std::move(*spec);
  config.duplicate_to_console = duplicate_to_console;

  auto logger = FileLogger::start(std::move(config));
  if (!logger) {
    logging::error("common_tova", "Failed to start logger: {}", logger.error());
    return;
  }
  // The installer receives a bare pointer, and the unique_ptr still owns the logger at this point.
  // On refusal the early return therefore destroys it.
  if (!logging::try_install_logger(logger->get())) {
    logging::error("common_tova", "Failed to start logger: {}",
                   "a logger is already installed for this process");
    return;
  }
  logger->release();  // installed for good: records may come from any thread until exit
}

}  // namespace tova
