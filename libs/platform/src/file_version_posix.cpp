/*
 * Answers that a file has no version resource, whatever its path, so read_file_version stops at
 * the zero size and returns none without calling the other two methods.
 */
#include "platform/file_version.hpp"

namespace platform {
namespace {

// Linux files carry no version resource.
class PosixVersionResources final : public VersionResources {
 public:
  uint32_t info_size(const std::u16string&) override { return 0; }
  bool read_info(const std::u16string&, std::vector<uint8_t>&) override { return false; }
  std::optional<std::span<const uint8_t>> query_root(const std::vector<uint8_t>&) override {
    return std::nullopt;
  }
};

}  // namespace

FacilitySlot<VersionResources>& version_resources() {
  static auto* const slot = new FacilitySlot<VersionResources>(*new PosixVersionResources());
  return *slot;
}

}  // namespace platform
