#include "framegrab/support.hpp"

#include "framegrab/capture_system.hpp"

namespace framegrab {
namespace {

constexpr std::u16string_view kUniversalApiContract = u"Windows.Foundation.UniversalApiContract";
constexpr uint16_t kContractMajor = 8;

// A pool thread has no COM apartment, and WinRT activation there fails until the process has a
// multithreaded apartment: join it (once for the process) and ask again.
template <class Query>
ComResult<bool> with_process_mta(CaptureSystem& system, Query query) {
  ComResult<bool> answer = query();
  if (!answer && answer.error() == kCoENotInitialized && system.join_process_mta() >= 0)
    answer = query();
  return answer;
}

}  // namespace

tl::expected<bool, std::string> is_supported() {
  CaptureSystem& system = capture_system().get();
  auto present = with_process_mta(
      system, [&] { return system.api_contract_present(kUniversalApiContract, kContractMajor); });
  if (!present) return tl::unexpected(std::string(kFailedToCheckSupport));
  if (!*present) return false;
  auto supported = with_process_mta(system, [&] { return system.capture_supported(); });
  if (!supported) return tl::unexpected(std::string(kFailedToCheckSupport));
  return *supported;
}

}  // namespace framegrab
