/*
 * Reads version resources with the Win32 version API. The three calls build on each other:
 * info_size gives the size for the block, read_info fills it, and query_root finds the fixed part
 * inside it.
 */
#include "platform/file_version.hpp"

#include "win/win32.hpp"
// After <windows.h>, which it needs.
#include <winver.h>

namespace platform {
namespace {

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

class WinVersionResources final : public VersionResources {
 public:
  uint32_t info_size(const std::u16string& path) override {
    DWORD ignored = 0;
    return ::GetFileVersionInfoSizeW(wide(path), &ignored);
  }

  bool read_info(const std::u16string& path, std::vector<uint8_t>& block) override {
    // The block must already have the size info_size gave; it is not resized here.
    return ::GetFileVersionInfoW(wide(path), 0, static_cast<DWORD>(block.size()), block.data());
  }

  std::optional<std::span<const uint8_t>> query_root(const std::vector<uint8_t>& block) override {
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\", &value, &length) || !value) return std::nullopt;
    // The value must lie inside the block: a malformed resource must not send a read beyond it.
    const uint8_t* begin = block.data();
    const uint8_t* end = begin + block.size();
    const auto* start = static_cast<const uint8_t*>(value);
    // Comparing length with the bytes left avoids forming a pointer past the block.
    if (start < begin || start > end || length > static_cast<size_t>(end - start))
      return std::nullopt;
    // The span points into block, so it must not outlive it.
    return std::span<const uint8_t>(start, length);
  }
};

}  // namespace

FacilitySlot<VersionResources>& version_resources() {
  static auto* const slot = new FacilitySlot<VersionResources>(*new WinVersionResources());
  return *slot;
}

}  // namespace platform
