/*
 * Finds the path of the storage file, reads the display map at start and writes it back on each
 * save. Both directions go through read_once, which sorts the outcome into four kinds that decide
 * whether to retry, create, parse or hold back. Loading and saving are tied by `file_unread`: a
 * load that could not read sets it, and a later save must read the file before it may write. The
 * YAML text itself is made and parsed elsewhere.
 */
#include "virtual_display/storage.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/debug_text.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace vdisplay {
namespace {

constexpr std::string_view kApplicationFolder = "skyloom";

// A variable set to the empty string counts as unset, so an empty APPDATA falls through to the
// next source.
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

// The two forms keep a missing path apart from an empty one, which prints as Some("").
std::string debug_path(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  platform::append_debug_escaped(out, *path);
  out += "\")";
  return out;
}

// Only builds the text of the path; the folders are created by the load of an absent file or by a
// save.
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
  // Absent: no such file. Text: content was read but not yet parsed. Unusable: the read was
  // refused for what the file is, so trying again is pointless. Failed: any other error, which may
  // pass.
  enum class Kind { Absent, Text, Unusable, Failed } kind = Kind::Failed;
  std::string text;
};

FileRead read_once(platform::FileSystem& fs, const std::string& path) {
  auto info = fs.metadata(path);
  if (!info)
    return {fs.is_not_found(info.error()) ? FileRead::Kind::Absent : FileRead::Kind::Failed};
  auto text = fs.read_file(path);
  if (text) return {FileRead::Kind::Text, std::move(*text)};
  // Must come before the final Failed: a refusal reported as Failed would mark the map unread, and
  // no save could then replace the file.
  if (text.error().refusal != platform::Refusal::None) return {FileRead::Kind::Unusable};
  if (fs.is_not_found(text.error())) return {FileRead::Kind::Absent};  // removed meanwhile
  return {FileRead::Kind::Failed};
}

// Writes the map; none, or the text of the step that failed.
const char* write_file(platform::FileSystem& fs, const std::string& path,
                       const VirtualDisplayStorage& storage) {
  // On a first save the folder may not exist yet, and the replacement file needs it.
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
  // With no path there is nothing to read later either, so the map is not marked unread.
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
      // Failures are ignored here because the next save creates the folder and writes the file
      // again.
      if (fs.create_directories(std::string(platform::path_parent(*path))))
        (void)platform::replace_file(*path, storage_yaml({}));
      break;
    case FileRead::Kind::Text:
      // Text that does not parse leaves the map empty but not unread, so the next save writes
      // without reading first.
      if (auto parsed = parse_storage_yaml(read.text)) live.displays = std::move(parsed->displays);
      break;
    case FileRead::Kind::Unusable: break;
    case FileRead::Kind::Failed: live.file_unread = true; break;
  }
  return live;
}

// Changes `live` as well as the file when the map was unread, so the caller's map may hold more
// entries afterwards.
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
        // With 2: 7 live and 2: 5, 3: 9 in the file, the merged map is 2: 7, 3: 9.
        if (auto parsed = parse_storage_yaml(read.text))
          live.displays.merge(parsed->displays);  // keeps the live entry of a monitor in both
      }
      // Cleared even if the write below fails: the file's entries are now in the live map, so a
      // later save can write them without another read.
      live.file_unread = false;
    }
  }
  // Printed after the merge, so the line shows the joined map, and it appears even when the write
  // is then skipped.
  platform::print_line(fmt::format("Updating storage {}", debug_text(live)));
  // A failed read skips the write and leaves `file_unread` set, so the next save tries to read
  // again.
  if (!failure) failure = write_file(fs, *path, live);
  if (failure) platform::print_line(fmt::format("Failed to save storage: {}", failure));
}

}  // namespace vdisplay
