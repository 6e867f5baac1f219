/*
 * Reads a file's four-part version from its version resource: it asks for the size, loads the
 * block, finds the fixed part and checks it before decoding.
 */
#include "platform/file_version.hpp"

#include "platform/utf.hpp"

namespace platform {
namespace {

// Little-endian whatever the host: bytes 02 00 0A 00 give 0x000A0002. The caller must ensure that
// offset + 4 is within bytes.
uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<size_t>(i)];
  return v;
}

// Offsets in VS_FIXEDFILEINFO: dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS.
constexpr size_t kSignatureOffset = 0;
constexpr size_t kFileVersionMsOffset = 8;
constexpr size_t kFileVersionLsOffset = 12;

}  // namespace

std::optional<FileVersion> read_file_version(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto wide = utf8_to_utf16(path);
  if (!wide) return std::nullopt;
  VersionResources& api = version_resources().get();
  uint32_t size = api.info_size(*wide);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> block(size);
  if (!api.read_info(*wide, block)) return std::nullopt;
  auto fixed = api.query_root(block);
  // The size check comes first, as read_u32 has none.
  if (!fixed || fixed->size() < kFixedFileInfoSize ||
      read_u32(*fixed, kSignatureOffset) != kFixedFileInfoSignature)
    return std::nullopt;
  uint32_t ms = read_u32(*fixed, kFileVersionMsOffset);
  uint32_t ls = read_u32(*fixed, kFileVersionLsOffset);
  // Each half holds two parts, high word first: 0x000A0002 gives 10 and 2.
  return FileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                     static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
}

}  // namespace platform
