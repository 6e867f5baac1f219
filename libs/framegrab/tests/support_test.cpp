/*
 * Checks is_supported() against a scripted capture system: which questions it asks, in which
 * order, and what it makes of each reply. Each test sets up a FakeCaptureSystem, installs it
 * through a ScopedCaptureSystem, calls is_supported() and compares both the answer and the fake's
 * journal of calls. The fake is declared before its scope, so it is destroyed after it.
 */
#include "framegrab/support.hpp"

#include <gtest/gtest.h>

#include "framegrab/testing/fake_capture_system.hpp"

namespace framegrab {
namespace {

using testing_support::FakeCaptureSystem;
using testing_support::ScopedCaptureSystem;

const std::string kContractQuery = "contract Windows.Foundation.UniversalApiContract 8";

TEST(IsSupported, AsksTheCaptureClassOnlyWhenTheContractIsPresent) {
  using Journal = std::vector<std::string>;
  const struct {
    const char* what;
    // The scripted replies. The row without the contract still scripts supported = true, so
    // skipping the contract check would show in the answer as well as in the journal.
    ComResult<bool> contract, supported;
    tl::expected<bool, std::string> answer;
    Journal journal;
  } cases[] = {
      {"contract absent", false, true, false, {kContractQuery}},
      {"supported", true, true, true, {kContractQuery, "is supported"}},
      {"not supported", true, false, false, {kContractQuery, "is supported"}},
      {"contract query fails",
       tl::unexpected(kEFail),
       true,
       tl::unexpected(std::string(kFailedToCheckSupport)),
       {kContractQuery}},
      {"support query fails",
       true,
       tl::unexpected(kRegdbEClassNotReg),
       tl::unexpected(std::string(kFailedToCheckSupport)),
       {kContractQuery, "is supported"}},
  };
  for (const auto& c : cases) {
    FakeCaptureSystem system;
    system.contract_present = c.contract;
    system.supported = c.supported;
    ScopedCaptureSystem installed(system);
    EXPECT_EQ(is_supported(), c.answer) << c.what;
    EXPECT_EQ(system.journal(), c.journal) << c.what;
  }
}

// A pool thread has no apartment: the first query joins the process's MTA and asks again; later
// queries find it joined.
TEST(IsSupported, JoinsTheProcessMtaOnAThreadWithoutApartment) {
  FakeCaptureSystem system;
  system.needs_mta = true;
  ScopedCaptureSystem installed(system);
  EXPECT_EQ(is_supported(), true);
  EXPECT_EQ(is_supported(), true);
  const std::vector<std::string> expected = {kContractQuery, "join mta",     kContractQuery,
                                             "is supported", kContractQuery, "is supported"};
  EXPECT_EQ(system.journal(), expected);

  // A second fake is installed while the first is still in scope. A join that fails gives the same
  // text as a failed query.
  FakeCaptureSystem refusing;
  refusing.needs_mta = true;
  refusing.join_result = kEOutOfMemory;
  ScopedCaptureSystem installed_refusing(refusing);
  EXPECT_EQ(is_supported(), tl::unexpected(std::string(kFailedToCheckSupport)));
}

}  // namespace
}  // namespace framegrab
