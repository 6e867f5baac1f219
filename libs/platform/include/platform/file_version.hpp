#pragma once
// The file version in a file's version resource (an executable or a driver). On Windows the
// version API reads it; Linux files carry no such resource, so there is never one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/facility.hpp"

namespace platform {

// VS_FIXEDFILEINFO: its size and the signature it opens with.
inline constexpr size_t kFixedFileInfoSize = 52;
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The version API as thin calls on zero-terminated UTF-16 paths.
class VersionResources {
 public:
  virtual ~VersionResources() = default;
  // GetFileVersionInfoSizeW: 0 when the file has no version resource or cannot be read.
  virtual uint32_t info_size(const std::u16string& path) = 0;
  // GetFileVersionInfoW into the whole of `block`; false when it fails.
  virtual bool read_info(const std::u16string& path, std::vector<uint8_t>& block) = 0;
  // VerQueryValueW of the root block "\": the fixed file information's bytes, which lie inside
  // `block`; none when the query fails.
  virtual std::optional<std::span<const uint8_t>> query_root(const std::vector<uint8_t>& block) = 0;
};

// The system's version API, or an installed fake.
FacilitySlot<VersionResources>& version_resources();

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool operator==(const FileVersion&) const = default;
};

// The file version (not the product version) of the fixed file information. None for a missing
// file, one without a version resource, a path holding a NUL (cut there it would name another
// file), and a fixed block shorter than the structure or without its signature.
std::optional<FileVersion> read_file_version(std::string_view path);

}  // namespace platform
