#pragma once
// A logger that keeps the records it accepts, for tests.

#include <mutex>
#include <string>
#include <vector>

#include "logging/log.hpp"

namespace logging {

struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const CapturedRecord&) const = default;
};

class CapturingLogger final : public Logger {
 public:
  explicit CapturingLogger(Level max_level = Level::Trace) : max_level_(max_level) {}

  bool enabled(Level level, std::string_view) const noexcept override {
    return level != Level::Off && level <= max_level_;
  }
  void write(const Record& record) noexcept override;

  std::vector<CapturedRecord> records() const;
  // "LEVEL: message" per record, the form of the file log.
  std::vector<std::string> lines() const;

 private:
  Level max_level_;
  mutable std::mutex mutex_;  // guards records_
  std::vector<CapturedRecord> records_;
};

}  // namespace logging
