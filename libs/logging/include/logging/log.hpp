#pragma once
// The process-wide logger every component writes to: records of level, target and message.
// Until a logger is installed, records are dropped.

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace logging {

enum class Level : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"; "OFF" for Off.
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;  // a module path such as "statekeep::persistent"
  std::string_view message;
};

// Called from any thread; never throws.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  virtual void write(const Record& record) noexcept = 0;
};

// Installs the logger unless one is installed already; false then. The logger is never
// destroyed: records may arrive from any thread until the process ends.
bool try_install_logger(Logger* logger) noexcept;
// Replaces whatever is installed (nullptr drops records again).
void set_logger(Logger* logger) noexcept;
Logger* installed_logger() noexcept;

bool enabled(Level level, std::string_view target) noexcept;
// Writes the record when the installed logger accepts its level and target.
void write(Level level, std::string_view target, std::string_view message) noexcept;

// Formats only when the record is accepted. A formatting failure drops the record.
template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) noexcept {
  if (!enabled(level, target)) return;
  try {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

#define SKY_LOG_LEVEL_FN(name, level)                                    \
  template <class... Args>                                               \
  void name(std::string_view target, fmt::format_string<Args...> format, \
            Args&&... args) noexcept {                                   \
    logf(level, target, format, std::forward<Args>(args)...);            \
  }
SKY_LOG_LEVEL_FN(error, Level::Error)
SKY_LOG_LEVEL_FN(warn, Level::Warn)
SKY_LOG_LEVEL_FN(info, Level::Info)
SKY_LOG_LEVEL_FN(debug, Level::Debug)
SKY_LOG_LEVEL_FN(trace, Level::Trace)
#undef SKY_LOG_LEVEL_FN

}  // namespace logging
