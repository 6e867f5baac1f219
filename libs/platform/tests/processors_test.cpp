/*
 * Checks that the processor count comes from the system until a fake is installed, and again after
 * it is removed.
 */
#include "platform/processors.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

class FixedProcessors : public ProcessorInfo {
 public:
  unsigned count() override { return 3; }
};

TEST(ProcessorCount, ComesFromTheSystemUnlessAFakeIsInstalled) {
  EXPECT_GE(processor_count(), 1u);
  FixedProcessors fake;
  processor_info().install(&fake);
  EXPECT_EQ(processor_count(), 3u);
  // The fake is a local object, so it must be uninstalled before it goes out of scope.
  processor_info().install(nullptr);
  EXPECT_GE(processor_count(), 1u);
}

}  // namespace
}  // namespace platform
