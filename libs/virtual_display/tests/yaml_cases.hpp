#pragma once
// Texts of storage.yml with what the reader makes of them, shared by the reader's test and the
// comparison with yaml-cpp.

#include <optional>
#include <string_view>

#include "virtual_display/storage.hpp"

namespace vdisplay::testing_support {

inline const VirtualDisplayStorage kTwo{{{2, 65537}, {3, 131073}}};

// Why yaml-cpp reads a text that the reader refuses: none, or what the reader does not take.
inline constexpr std::string_view kAgrees;
inline constexpr std::string_view kDuplicateKey = "a key twice (YAML forbids it; readers differ)";
inline constexpr std::string_view kNotPlain = "a quoted scalar, an anchor or a tag";
inline constexpr std::string_view kSecondDocument =
    "content after the first document (yaml-cpp reads the first)";

struct YamlCase {
  std::string_view text;
  std::optional<VirtualDisplayStorage> expected;
  std::string_view beyond = kAgrees;
};

inline const YamlCase kYamlCases[] = {
    {"displays: {}\n", VirtualDisplayStorage{}},
    {"displays: {}", VirtualDisplayStorage{}},
    {"displays:\n  2: 65537\n  3: 131073\n", kTwo},
    {"displays:\n  2: 65537\n  3: 131073", kTwo},
    {"displays:\r\n    3: 131073\r\n    2: 65537\r\n", kTwo},
    {"---\n# mapping\ndisplays:   # of monitors\n\n  2: 65537  # first\n  3: 131073\n...\n", kTwo},
    {"displays: {2: 65537, 3: 131073}\n", kTwo},
    {"version: 3\ndisplays:\n  2: 65537\n  3: 131073\nother:\n  a: b\n", kTwo},
    // What editors and people write: a byte-order mark, comments, blank lines, CRLF, flow
    // mappings over several lines, other indentations.
    {"\xEF\xBB\xBF"
     "displays:\r\n  2: 65537\r\n  3: 131073\r\n",
     kTwo},
    {"\xEF\xBB\xBF# written by hand\n\ndisplays: {}\n", VirtualDisplayStorage{}},
    {"displays: {2: 65537,\n  3: 131073}\n", kTwo},
    {"displays: {\r\n  2: 65537,  # first\r\n\r\n  3: 131073,\r\n}\r\n", kTwo},
    {"displays:\n  {2: 65537, 3: 131073}\n", kTwo},
    {"displays:\n  {}\n", VirtualDisplayStorage{}},
    {"{displays: {2: 65537, 3: 131073}}\n", kTwo},
    {"--- {displays: {2: 65537, 3: 131073}}\n", kTwo},
    {"  displays:\n      2: 65537\n      3: 131073\n", kTwo},
    {"displays:\n  2:\n    65537\n  3 : 131073\n", kTwo},
    {"displays:\n  2:\t65537\n  3: 131073\t# tab\n", kTwo},
    {"displays:\n  2: 0x10001\n  3: +0400001\n", kTwo},  // YAML 1.1 integers, as yaml-cpp reads
    {"other: [1, {a: b}]\nlist:\n- x\n- y: z\ndisplays: {2: 65537, 3: 131073}\n", kTwo},
    {"other: [, 1,, 2]\ndisplays: {2: 65537, 3: 131073}\n", kTwo},
    {"", std::nullopt},
    {"displays:\n", std::nullopt},
    {"other: {}\n", std::nullopt},
    {"displays: []\n", std::nullopt},
    {"displays:\n  - 2\n", std::nullopt},
    {"displays:\n  2: -1\n", std::nullopt},
    {"displays:\n  2: 4294967296\n", std::nullopt},
    {"displays:\n  2: 1.5\n", std::nullopt},
    {"displays:\n  x: 1\n", std::nullopt},
    {"displays:\n  2: 1\n   3: 2\n", std::nullopt},
    {"displays:\n  2: 1\n  2: 2\n", std::nullopt, kDuplicateKey},
    {"displays: {}\ndisplays: {}\n", std::nullopt, kDuplicateKey},
    {"displays: {2: 1\n", std::nullopt},
    {"displays: {2:1}\n", std::nullopt},  // "2:1" is one scalar
    {"displays: {2: 1}\r", std::nullopt},
    {"\tdisplays: {}\n", std::nullopt},
    {"displays: &a {}\n", std::nullopt, kNotPlain},
    {"displays: {'2': 1}\n", std::nullopt, kNotPlain},
    {"displays:\n  2: 1\n  x\n", std::nullopt},
    {"displays: {2: 1}\nother: {\n", std::nullopt},
    {"displays: {2: 1}\nother: [b?]\n", std::nullopt},
    {"displays: {2: 1}\n... x\n", std::nullopt, kSecondDocument},
    {"displays: {2: 1}\nother: a\n# c\n  b\n", std::nullopt},
    {"displays: {2: 1}\nother: a\n  b: c\n", std::nullopt},
    {"displays:\n\t2: 1\n", std::nullopt},
    {"[1, 2]\n", std::nullopt},
    {"displays: {}\n---\ndisplays: {2: 1}\n", std::nullopt, kSecondDocument},
    {"displays: {2: 1}\n...\n# end\n", VirtualDisplayStorage{{{2, 1}}}},
    {"\x89PNG\r\n", std::nullopt},
};

}  // namespace vdisplay::testing_support
