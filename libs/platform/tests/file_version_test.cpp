/*
 * Checks how read_file_version gets four numbers out of a file's version resource, and that it
 * answers nothing when a step fails. The scripted resource plays the three steps of the version
 * API: ask the size, fill a block of that size, find the fixed part in it. Tests change its fields
 * to break one step at a time, and its list of paths shows what was asked for.
 */
#include "platform/file_version.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// A fixed file-info block: signature, structure version, file version, product version, rest 0.
std::vector<uint8_t> fixed_info(uint32_t signature, uint32_t file_ms, uint32_t file_ls,
                                uint32_t product_ms, uint32_t product_ls) {
  std::vector<uint8_t> out(kFixedFileInfoSize, 0);
  // Each field is written low byte first, as Windows lays it out in memory: 0x00010002 becomes 02
  // 00 01 00.
  uint32_t fields[] = {signature, 0x00010000, file_ms, file_ls, product_ms, product_ls};
  for (size_t i = 0; i < std::size(fields); ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
  return out;
}

// The version API over one scripted resource: `root` is where the fixed block lies in it.
class ScriptedVersions final : public VersionResources {
 public:
  uint32_t size = 100;
  bool read_ok = true;
  std::vector<uint8_t> fixed =
      fixed_info(kFixedFileInfoSignature, 0x00010002, 0x00030004, 0x00050006, 0x00070008);
  bool query_ok = true;
  std::vector<std::u16string> paths;

  uint32_t info_size(const std::u16string& path) override {
    paths.push_back(path);
    return size;
  }
  bool read_info(const std::u16string&, std::vector<uint8_t>& block) override {
    if (!read_ok) return false;
    std::fill(block.begin(), block.end(), 0);
    // The fixed part starts 8 bytes in and is cut to the room left: a block of 100 bytes takes up
    // to 92. The block must hold at least 8 bytes, or the unsigned subtraction wraps around.
    std::copy(fixed.begin(), fixed.begin() + std::min(fixed.size(), block.size() - 8),
              block.begin() + 8);
    return true;
  }
  std::optional<std::span<const uint8_t>> query_root(const std::vector<uint8_t>& block) override {
    if (!query_ok) return std::nullopt;
    // The span points into the caller's block and lasts only as long as that does. Its length
    // follows `fixed`, which is how the short block case makes itself known.
    return std::span<const uint8_t>(block.data() + 8, fixed.size());
  }
};

class InstalledVersions : public ::testing::Test {
 protected:
  void SetUp() override { version_resources().install(&fake_); }
  void TearDown() override { version_resources().install(nullptr); }
  ScriptedVersions fake_;
};

TEST_F(InstalledVersions, ReadsTheFileVersionNotTheProductVersion) {
  auto version = read_file_version("C:\\Windows\\System32\\drivers\\bus.sys");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, (FileVersion{1, 2, 3, 4}));
  ASSERT_EQ(fake_.paths.size(), 1u);
  EXPECT_EQ(fake_.paths[0], u"C:\\Windows\\System32\\drivers\\bus.sys");

  // Each 32-bit value holds two numbers, the high half first: 0x000A0000 is 10 and 0, and
  // 0x4A610001 is 19041 and 1.
  fake_.fixed = fixed_info(kFixedFileInfoSignature, 0x000A0000, 0x4A610001, 0, 0);
  EXPECT_EQ(read_file_version("x"), (FileVersion{10, 0, 19041, 1}));
}

TEST_F(InstalledVersions, NoneOnEveryFailure) {
  const struct {
    const char* name;
    void (*script)(ScriptedVersions&);
  } cases[] = {
      {"no resource", [](ScriptedVersions& v) { v.size = 0; }},
      {"read fails", [](ScriptedVersions& v) { v.read_ok = false; }},
      {"query fails", [](ScriptedVersions& v) { v.query_ok = false; }},
      {"short block", [](ScriptedVersions& v) { v.fixed.resize(kFixedFileInfoSize - 1); }},
      {"no signature",
       [](ScriptedVersions& v) { v.fixed = fixed_info(0xFEEF04BC, 0x00010002, 0x00030004, 0, 0); }},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so that the fault of one case does not carry over into the next.
    // It takes the place of the fixture's own fake.
    ScriptedVersions fake;
    c.script(fake);
    version_resources().install(&fake);
    EXPECT_EQ(read_file_version("x.dll"), std::nullopt) << c.name;
  }
}

TEST_F(InstalledVersions, APathWithANulIsNoneWithoutAsking) {
  using namespace std::string_literals;
  // The path is refused before the size is asked; cut at the NUL it would name C:\x.dll.
  EXPECT_EQ(read_file_version("C:\\x.dll\0.txt"s), std::nullopt);
  EXPECT_TRUE(fake_.paths.empty());
}

}  // namespace
}  // namespace platform
