/*
 * Takes the process-wide logger slot from empty to filled within one test, since the first checks
 * need it still null.
 */
#include "logging/log.hpp"

#include <gtest/gtest.h>

#include "logging/capture.hpp"

namespace logging {
namespace {

TEST(Logger, DropsRecordsUntilInstalledThenFiltersByLevel) {
  warn("test", "dropped {}", 1);
  EXPECT_FALSE(enabled(Level::Error, "test"));

  // Never deleted, because the slot still points at it after the test ends.
  static CapturingLogger* const logger = new CapturingLogger(Level::Info);
  ASSERT_TRUE(try_install_logger(logger));
  CapturingLogger second;
  EXPECT_FALSE(try_install_logger(&second));  // the first one stays

  warn("a::b", "kept {}", 2);
  debug("a::b", "filtered");
  error("c", "{} and {}", "one", "two");
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"WARN: kept 2", "ERROR: one and two"}));
  EXPECT_EQ(logger->records()[0].target, "a::b");
}

}  // namespace
}  // namespace logging
