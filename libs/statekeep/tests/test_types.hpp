/*
 * Provides one well-behaved resource type, two that fail on purpose at different stages, and
 * helpers for files and the log. The failing types act through their to_json and from_json
 * functions, which the code under test reaches whenever it saves or copies a value.
 */
#pragma once
// Resource types and fixtures of the statekeep tests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "logging/capture.hpp"
#include "platform/files.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace statekeep::testing_support {

struct Settings {
  std::string label = "plain";
  int32_t count = 3;
  std::optional<std::string> note;
  bool operator==(const Settings&) const = default;
};
// Fields are written in the order listed here, and the expected file texts in the tests depend on
// it.
constexpr auto json_record(json::Tag<Settings>) {
  return json::record("struct Settings", json::field("label", &Settings::label),
                      json::field("count", &Settings::count), json::field("note", &Settings::note));
}

// Its JSON form throws while writing.
struct Unwritable {
  int32_t value = 0;
};
inline void to_json(json::Writer&, const Unwritable&) {
  throw std::runtime_error("value cannot be written");
}
inline void from_json(json::Reader& r, Unwritable& u) { u.value = r.read_integer<int32_t>(); }

// Writes a text that its own reading rejects.
struct Lopsided {
  int32_t value = 0;
};
// Writes a JSON string where the reader wants an integer, so saving works and reading back fails.
inline void to_json(json::Writer& w, const Lopsided&) { w.string_value("seven"); }
inline void from_json(json::Reader& r, Lopsided& l) { l.value = r.read_integer<int32_t>(); }

using platform::testing_support::ScratchDir;

// Captures the log for the life of the test.
class LogCapture {
 public:
  LogCapture() { logging::set_logger(&logger_); }
  // Clears the logger before logger_ is destroyed. It does not restore an earlier one, so captures
  // must not be nested.
  ~LogCapture() { logging::set_logger(nullptr); }
  std::vector<std::string> lines() const { return logger_.lines(); }
  std::vector<logging::CapturedRecord> records() const { return logger_.records(); }

 private:
  logging::CapturingLogger logger_;
};

inline std::string read_text(const std::string& path) {
  auto text = platform::file_system().get().read_file(path);
  // A fatal assertion cannot be used in a function that returns a value, so a failed read is
  // recorded and gives an empty string.
  EXPECT_TRUE(text) << path;
  return text ? *text : std::string();
}

inline void write_text(const std::string& path, std::string_view text) {
  // A failure here leaves only this helper; the calling test is marked as failed but runs on.
  ASSERT_TRUE(platform::replace_file(path, text)) << path;
}

}  // namespace statekeep::testing_support
