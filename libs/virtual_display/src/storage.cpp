#include "virtual_display/storage.hpp"

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/debug_text.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace vdisplay {
namespace {

constexpr std::string_view kApplicationFolder = "skyloom";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// One significant line: its indentation and its text without comment and trailing blanks.
struct Line {
  size_t indent = 0;
  std::string_view text;
};

// Splits into significant lines; none when a tab indents a line (not YAML).
std::optional<std::vector<Line>> significant_lines(std::string_view text) {
  std::vector<Line> lines;
  bool first = true;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A comment starts at '#' at the start of the line or after a blank.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#' && (i == 0 || is_blank(line[i - 1]))) {
        line = line.substr(0, i);
        break;
      }
    }
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    std::string_view rest = trim(line.substr(indent));
    if (rest.empty()) continue;
    if (line[indent] == '\t') return std::nullopt;
    if (indent == 0 && (rest == "---" || rest.rfind("--- ", 0) == 0)) {
      if (!first) return std::nullopt;  // a second document
      rest = trim(rest.substr(3));
      if (rest.empty()) continue;
    }
    if (indent == 0 && rest == "...") break;
    first = false;
    lines.push_back(Line{indent, rest});
  }
  return lines;
}

// "key: value" or "key:"; none when the text is not a mapping entry.
std::optional<std::pair<std::string_view, std::string_view>> split_entry(std::string_view text) {
  size_t colon = text.find(':');
  while (colon != std::string_view::npos && colon + 1 < text.size() && !is_blank(text[colon + 1]))
    colon = text.find(':', colon + 1);
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::pair{trim(text.substr(0, colon)), trim(text.substr(colon + 1))};
}

bool add_entry(std::map<uint32_t, uint32_t>& map, std::string_view key, std::string_view value) {
  auto k = parse_u32(key);
  auto v = parse_u32(value);
  if (!k || !v) return false;
  return map.emplace(*k, *v).second;  // a repeated monitor id is not this form
}

// {2: 65537, 3: 131073} on one line.
bool parse_flow_map(std::string_view text, std::map<uint32_t, uint32_t>& map) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  std::string_view body = trim(text.substr(1, text.size() - 2));
  while (!body.empty()) {
    size_t comma = body.find(',');
    std::string_view item = trim(body.substr(0, comma));
    auto entry = split_entry(item);
    if (!entry || !add_entry(map, entry->first, entry->second)) return false;
    if (comma == std::string_view::npos) break;
    body = trim(body.substr(comma + 1));
    if (body.empty()) return false;
  }
  return true;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> roaming_folder() {
  if (auto appdata = env("APPDATA")) return appdata;
  // The folder's path is wanted even before the folder exists: the save creates it.
  if (auto known = platform::known_folders().get().path(platform::KnownFolder::RoamingAppData,
                                                        platform::FolderCheck::DontVerify))
    return known->text;
  std::optional<std::string> home = env("USERPROFILE");
  if (!home) {
    if (auto profile = platform::known_folders().get().path(platform::KnownFolder::Profile))
      home = profile->text;
  }
  if (!home) return std::nullopt;
  return platform::join_path(platform::join_path(*home, "AppData"), "Roaming");
}

}  // namespace

std::string storage_yaml(const VirtualDisplayStorage& storage) {
  if (storage.displays.empty()) return "displays: {}\n";
  std::string out = "displays:\n";
  for (auto [monitor, display] : storage.displays)
    out += fmt::format("  {}: {}\n", monitor, display);
  return out;
}

std::optional<VirtualDisplayStorage> parse_storage_yaml(std::string_view text) {
  auto lines = significant_lines(text);
  if (!lines) return std::nullopt;
  std::optional<VirtualDisplayStorage> found;
  for (size_t i = 0; i < lines->size();) {
    const Line& line = (*lines)[i++];
    if (line.indent != 0) return std::nullopt;
    auto entry = split_entry(line.text);
    if (!entry || entry->first.front() == '-') return std::nullopt;
    // The lines indented under this key.
    size_t first_child = i;
    while (i < lines->size() && (*lines)[i].indent > 0) ++i;
    if (entry->first != "displays") continue;
    if (found) return std::nullopt;  // the key twice
    found.emplace();
    if (!entry->second.empty()) {
      if (first_child != i || !parse_flow_map(entry->second, found->displays)) return std::nullopt;
      continue;
    }
    if (first_child == i) return std::nullopt;  // null, not a map
    size_t indent = (*lines)[first_child].indent;
    for (size_t c = first_child; c < i; ++c) {
      const Line& child = (*lines)[c];
      if (child.indent != indent) return std::nullopt;
      auto item = split_entry(child.text);
      if (!item || !add_entry(found->displays, item->first, item->second)) return std::nullopt;
    }
  }
  return found;
}

std::string debug_text(const VirtualDisplayStorage& storage) {
  std::string out = "VirtualDisplayStorage { displays: {";
  bool first = true;
  for (auto [monitor, display] : storage.displays) {
    out += fmt::format("{}{}: {}", first ? "" : ", ", monitor, display);
    first = false;
  }
  out += "} }";
  return out;
}

std::string debug_path(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  platform::append_debug_escaped(out, *path);
  out += "\")";
  return out;
}

std::optional<std::string> storage_file_path() {
  auto roaming = roaming_folder();
  if (!roaming) return std::nullopt;
  std::string folder =
      platform::join_path(platform::join_path(*roaming, kApplicationFolder), "config");
  return platform::join_path(folder, "storage.yml");
}

namespace {

// What one look at the file found.
struct FileRead {
  enum class Kind { Absent, Text, Unusable, Failed } kind = Kind::Failed;
  std::string text;
};

FileRead read_once(platform::FileSystem& fs, const std::string& path) {
  auto info = fs.metadata(path);
  if (!info)
    return {fs.is_not_found(info.error()) ? FileRead::Kind::Absent : FileRead::Kind::Failed};
  auto text = fs.read_file(path);
  if (text) return {FileRead::Kind::Text, std::move(*text)};
  if (text.error().refusal != platform::Refusal::None) return {FileRead::Kind::Unusable};
  if (fs.is_not_found(text.error())) return {FileRead::Kind::Absent};  // removed meanwhile
  return {FileRead::Kind::Failed};
}

// Writes the map; none, or the text of the step that failed.
const char* write_file(platform::FileSystem& fs, const std::string& path,
                       const VirtualDisplayStorage& storage) {
  if (!fs.create_directories(std::string(platform::path_parent(path))))
    return "Failed to create directory";
  auto written = platform::replace_file(path, storage_yaml(storage));
  if (written) return nullptr;
  return written.error().step == platform::WriteError::Step::Open
             ? "Failed to open configuration file"
             : "Failed to write configuration file";
}

}  // namespace

LiveDisplayStorage load_display_storage(const std::optional<std::string>& path) {
  if (!path) return {};
  platform::remove_stale_replacements(*path);  // left by a process that died while saving
  platform::FileSystem& fs = platform::file_system().get();
  FileRead read = read_once(fs, *path);
  if (read.kind == FileRead::Kind::Failed) {
    std::this_thread::sleep_for(kStorageReadRetryDelay);
    read = read_once(fs, *path);
  }
  LiveDisplayStorage live;
  switch (read.kind) {
    case FileRead::Kind::Absent:
      if (fs.create_directories(std::string(platform::path_parent(*path))))
        (void)platform::replace_file(*path, storage_yaml({}));
      break;
    case FileRead::Kind::Text:
      if (auto parsed = parse_storage_yaml(read.text)) live.displays = std::move(parsed->displays);
      break;
    case FileRead::Kind::Unusable: break;
    case FileRead::Kind::Failed: live.file_unread = true; break;
  }
  return live;
}

void save_display_storage(const std::optional<std::string>& path, LiveDisplayStorage& live) {
  if (!path) {
    platform::print_line("No storage path found");
    return;
  }
  platform::FileSystem& fs = platform::file_system().get();
  const char* failure = nullptr;
  if (live.file_unread) {
    FileRead read = read_once(fs, *path);
    if (read.kind == FileRead::Kind::Failed) {
      failure = "Failed to open configuration file";  // writing now would drop its entries
    } else {
      if (read.kind == FileRead::Kind::Text) {
        if (auto parsed = parse_storage_yaml(read.text))
          live.displays.merge(parsed->displays);  // keeps the live entry of a monitor in both
      }
      live.file_unread = false;
    }
  }
  platform::print_line(fmt::format("Updating storage {}", debug_text(live)));
  if (!failure) failure = write_file(fs, *path, live);
  if (failure) platform::print_line(fmt::format("Failed to save storage: {}", failure));
}

}  // namespace vdisplay
