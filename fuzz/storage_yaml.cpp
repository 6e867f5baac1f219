// Any text as storage.yml, read by our reader and by yaml-cpp. Every map we read, yaml-cpp reads
// the same; and every text of plain scalars that yaml-cpp reads as a `displays` map of u32 to
// u32, we read the same. Outside that second rule:
// - what this reader does not take: quoted scalars, anchors, aliases, tags, block scalars,
//   directives, explicit, empty and collection keys, control characters, bytes that are not
//   UTF-8, flow collections nested deeper than it follows;
// - a key given twice (YAML forbids it, and readers disagree on which one counts);
// - what YAML does not take but yaml-cpp does, at times: outside flow collections a line that is
//   neither an entry nor a document marker, is less indented than the first line, or opens a
//   flow collection no more indented than the line before; tabs in indentation or after a dash;
//   content after the first document (which yaml-cpp reads ahead).

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/utf.hpp"
#include "virtual_display/storage.hpp"

namespace {

struct Oracle {
  std::optional<std::map<uint32_t, uint32_t>> map;
  bool duplicate_key = false;
  bool other_keys = false;  // a key that is no scalar (empty, a collection) somewhere
};

bool only_scalar_keys(const YAML::Node& node, int depth = 0) {
  if (depth > 64) return false;
  if (node.IsSequence()) {
    for (const auto& item : node)
      if (!only_scalar_keys(item, depth + 1)) return false;
  } else if (node.IsMap()) {
    for (const auto& entry : node)
      if (!entry.first.IsScalar() || !only_scalar_keys(entry.second, depth + 1)) return false;
  }
  return true;
}

Oracle oracle(const std::string& text) {
  Oracle out;
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) return out;
    out.other_keys = !only_scalar_keys(root);
    int displays_keys = 0;
    for (const auto& entry : root)
      if (entry.first.IsScalar() && entry.first.Scalar() == "displays") ++displays_keys;
    out.duplicate_key = displays_keys > 1;
    YAML::Node displays = root["displays"];
    if (!displays || !displays.IsMap()) return out;
    std::set<uint32_t> seen;
    for (const auto& entry : displays)
      if (!seen.insert(entry.first.as<uint32_t>()).second) out.duplicate_key = true;
    out.map = displays.as<std::map<uint32_t, uint32_t>>();
  } catch (const YAML::Exception&) {
    out.map.reset();
  }
  return out;
}

// Plain text: no indicator of what this reader does not take, and no control character but tab
// and line ends (yaml-cpp reads a text only up to a NUL byte, and takes "1\r" as the number 1).
bool only_plain_scalars(const std::string& text) {
  if (!platform::is_valid_utf8(text)) return false;
  if (text.find_first_of("'\"&*!|>%@`?") != std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool line_end = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) return false;
  }
  return true;
}

// Every line with content outside flow collections is an entry ("key:" or "- ") or a document
// marker, none less indented than the first, in one document. yaml-cpp takes some other lines as
// keys or values (a last key without its colon, a value at its key's own indentation), which
// YAML does not.
bool lines_are_entries(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a byte-order mark is no indentation
  int depth = 0;
  bool seen_content = false, ended = false;
  std::optional<size_t> first_indent, previous_indent;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find('\n', start);
    std::string line =
        text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    size_t first = line.find_first_not_of(" \t\r");
    bool content = first != std::string::npos && line[first] != '#';
    if (content && ended) return false;  // a second document
    if (content && (line.rfind("...", 0) == 0 || (line.rfind("---", 0) == 0 && seen_content)) &&
        (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r'))
      ended = true;
    if (ended && line.find_first_not_of(" \t\r", 3) != std::string::npos &&
        line[line.find_first_not_of(" \t\r", 3)] != '#')
      return false;  // content after the marker on its line
    seen_content = seen_content || content;
    if (content && !first_indent) first_indent = first;
    if (content && first < *first_indent) return false;
    // Tabs in indentation, or after a dash: yaml-cpp takes them at times.
    if (line.substr(0, first).find('\t') != std::string::npos ||
        line.find("-\t") != std::string::npos)
      return false;
    if (depth == 0 && content) {
      // A flow value at its key's own indentation, which yaml-cpp takes as the key's value.
      if ((line[first] == '{' || line[first] == '[') && previous_indent &&
          first <= *previous_indent)
        return false;
      previous_indent = first;
      std::string rest = line.substr(first);
      for (size_t i = 1; i < rest.size(); ++i) {  // without its comment
        if (rest[i] == '#' && (rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
          rest.resize(i);
          break;
        }
      }
      auto indicator = [&](size_t i) {
        return i + 1 >= rest.size() || rest[i + 1] == ' ' || rest[i + 1] == '\t' ||
               rest[i + 1] == '\r';
      };
      bool marker =
          first == 0 && (rest.rfind("---", 0) == 0 || rest.rfind("...", 0) == 0) && indicator(2);
      bool entry = (rest[0] == '-' && indicator(0)) || marker;
      for (size_t i = 0; i < rest.size() && !entry; ++i) entry = rest[i] == ':' && indicator(i);
      if (!entry) return false;
    }
    // Outside a collection, a bracket opens one only where a value starts (else it is part of
    // a scalar): first on the line, or after ": " or a leading "- ".
    bool value_start = true;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      bool blank_after =
          i + 1 >= line.size() || line[i + 1] == ' ' || line[i + 1] == '\t' || line[i + 1] == '\r';
      if (c == '#' &&
          (i == 0 || std::string_view(" \t,[]{}").find(line[i - 1]) != std::string_view::npos))
        break;  // a comment (yaml-cpp takes one right after a flow indicator too)
      if (c == ' ' || c == '\t') continue;
      if (depth > 0 || ((c == '{' || c == '[') && value_start)) {
        if ((c == '{' || c == '[') && ++depth > 16) return false;  // deeper than the reader goes
        if ((c == '}' || c == ']') && depth > 0) --depth;
        continue;
      }
      value_start = (c == ':' && blank_after) || (c == '-' && value_start && blank_after);
    }
    if (eol == std::string::npos) break;
    start = eol + 1;
  }
  return true;
}

[[noreturn]] void disagree(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n", what);
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7F))
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<vdisplay::VirtualDisplayStorage> ours = vdisplay::parse_storage_yaml(text);
  Oracle theirs = oracle(text);
  if (ours) {
    if (!theirs.map) disagree("we read a map that yaml-cpp does not", text);
    if (*theirs.map != ours->displays) disagree("we read another map than yaml-cpp", text);
  } else if (theirs.map && !theirs.duplicate_key && !theirs.other_keys &&
             only_plain_scalars(text) && lines_are_entries(text)) {
    disagree("yaml-cpp reads a map of plain scalars that we do not", text);
  }
  return 0;
}
