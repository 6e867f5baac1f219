/*
 * Passes log records to one process-wide logger held in an atomic pointer, and implements a logger
 * that keeps its records in memory. While no logger is installed, records are dropped. The pointer
 * is borrowed: nothing here deletes it, so a logger must outlive every call that may still use it.
 */
#include "logging/log.hpp"

#include <atomic>

#include "logging/capture.hpp"

namespace logging {
namespace {

std::atomic<Logger*> g_logger{nullptr};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

bool try_install_logger(Logger* logger) noexcept {
  // The exchange succeeds only while the slot is null, so one of several racing installers wins
  // and the others get false.
  Logger* expected = nullptr;
  return g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
}

void set_logger(Logger* logger) noexcept { g_logger.store(logger, std::memory_order_release); }

Logger* installed_logger() noexcept { return g_logger.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) noexcept {
  Logger* logger = installed_logger();
  return logger && level != Level::Off && logger->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  Logger* logger = installed_logger();
  if (logger && level != Level::Off && logger->enabled(level, target))
    logger->write(Record{level, target, message});
}

void CapturingLogger::write(const Record& record) noexcept {
  // An exception leaving this noexcept function would end the process, so a failed allocation
  // loses the record instead.
  try {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
  } catch (...) {
  }
}

std::vector<CapturedRecord> CapturingLogger::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturingLogger::lines() const {
  std::vector<std::string> out;
  // Iterates over a copy, so the lock is already released while the lines are built.
  for (const auto& r : records())
    out.push_back(std::string(level_name(r.level)) + ": " + r.message);
  return out;
}

}  // namespace logging
