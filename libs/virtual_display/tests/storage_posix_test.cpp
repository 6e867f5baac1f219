// storage.yml against yaml-cpp, which reads and writes the same texts as an independent judge;
// and the Linux roaming folder.

#include <stdlib.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <map>

#include "test_support.hpp"
#include "virtual_display/storage.hpp"
#include "yaml_cases.hpp"

namespace vdisplay {
namespace {

// Returns nothing both for text yaml-cpp cannot parse and for text without a usable map. A key or
// value that does not fit uint32_t, such as -1 or 4294967296, makes the conversion throw, and that
// ends in the same catch.
std::optional<std::map<uint32_t, uint32_t>> oracle(const std::string& text) {
  try {
    YAML::Node root = YAML::Load(text);
    // "displays:" with nothing after it is a null node and not a map, so it gives nullopt, while
    // "displays: {}" is a map and gives an empty one.
    if (!root.IsMap() || !root["displays"] || !root["displays"].IsMap()) return std::nullopt;
    return root["displays"].as<std::map<uint32_t, uint32_t>>();
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

TEST(StorageYamlOracle, ReadsWhatWeWrite) {
  // The three cases are no entry, one entry, and several that end with the largest 32-bit key
  // holding the value 0.
  for (const VirtualDisplayStorage& s :
       {VirtualDisplayStorage{}, VirtualDisplayStorage{{{2, 65537}}},
        VirtualDisplayStorage{{{2, 65537}, {3, 131073}, {4294967295u, 0}}}}) {
    std::string text = storage_yaml(s);
    EXPECT_EQ(oracle(text), s.displays) << text;
  }
}

TEST(StorageYamlOracle, AgreesOnWhatWeRead) {
  // Texts written by yaml-cpp's own emitter, and texts a person may write.
  std::vector<std::string> texts;
  for (const std::map<uint32_t, uint32_t>& m :
       {std::map<uint32_t, uint32_t>{{2, 65537}, {3, 131073}}, std::map<uint32_t, uint32_t>{}}) {
    YAML::Emitter block;
    block << YAML::BeginMap << YAML::Key << "displays" << YAML::Value;
    // YAML has no block form for a map without entries, so the empty one is asked for in flow
    // style, as {}.
    if (m.empty()) block << YAML::Flow;
    block << m << YAML::EndMap;
    texts.push_back(block.c_str());
    YAML::Emitter flow;
    flow << YAML::BeginMap << YAML::Key << "displays" << YAML::Value << YAML::Flow << m
         << YAML::EndMap;
    texts.push_back(flow.c_str());
  }
  for (const char* t :
       {"displays: {}\n", "displays:\n  2: 65537\n  3: 131073\n",
        "displays:\r\n    3: 131073\r\n    2: 65537\r\n",
        "---\n# mapping\ndisplays:   # of monitors\n\n  2: 65537  # first\n...\n",
        "displays: {2: 65537, 3: 131073}\n", "other: 1\ndisplays:\n  7: 8\n", "displays:\n",
        "displays: []\n", "displays:\n  2: -1\n", "displays:\n  2: 4294967296\n",
        "displays:\n  2: 1.5\n", "displays:\n  x: 1\n", "displays:\n  2: 1\n   3: 2\n",
        "displays: {2: 1\n", "[1, 2]\n", "other: {}\n"})
    texts.push_back(t);
  // Cases that carry a reason for differing stay out of this list; the last loop checks them on
  // their own.
  for (const testing_support::YamlCase& c : testing_support::kYamlCases)
    if (c.beyond == testing_support::kAgrees) texts.emplace_back(c.text);
  for (const std::string& text : texts) {
    auto ours = parse_storage_yaml(text);
    // Both sides are compared as optional maps, so refusing a text (nullopt) stays different from
    // accepting it with no entries (an empty map).
    std::optional<std::map<uint32_t, uint32_t>> mine;
    if (ours) mine = ours->displays;
    EXPECT_EQ(mine, oracle(text)) << text;
  }
  // Where yaml-cpp reads more than we do, it is for the reason given.
  for (const testing_support::YamlCase& c : testing_support::kYamlCases) {
    if (c.beyond == testing_support::kAgrees) continue;
    // Both halves matter: our parser has to refuse the text and yaml-cpp has to accept it, so a
    // case whose stated difference disappears fails here.
    EXPECT_FALSE(parse_storage_yaml(c.text)) << c.text;
    EXPECT_TRUE(oracle(std::string(c.text))) << c.text << ": " << c.beyond;
  }
}

TEST(StorageFile, PathFollowsTheRoamingFolderRules) {
  testing_support::ScratchDir dir;
  std::string path = testing_support::use_roaming_folder(dir);
  EXPECT_EQ(storage_file_path(), path);
  ::unsetenv("APPDATA");
  ::setenv("SKYLOOM_ROAMING_APPDATA", dir.path().c_str(), 1);
  EXPECT_EQ(storage_file_path(), dir.path() + "/skyloom/config/storage.yml");
  ::setenv("APPDATA", "", 1);  // empty counts as unset
  EXPECT_EQ(storage_file_path(), dir.path() + "/skyloom/config/storage.yml");
  for (const char* name : {"APPDATA", "SKYLOOM_ROAMING_APPDATA", "XDG_CONFIG_HOME", "HOME"})
    ::unsetenv(name);
  ::setenv("USERPROFILE", "/users/me", 1);
  // With the other variables gone, the path is built from the profile folder plus AppData/Roaming.
  EXPECT_EQ(storage_file_path(), "/users/me/AppData/Roaming/skyloom/config/storage.yml");
  ::unsetenv("USERPROFILE");
  // With no variable left to build from there is no path at all, not a relative or guessed one.
  EXPECT_EQ(storage_file_path(), std::nullopt);
}

}  // namespace
}  // namespace vdisplay
