#pragma once
// The worker's memory of which Windows display each of its virtual monitors became, kept in
// storage.yml in the user's configuration folder:
//
//   displays:
//     2: 65537
//     3: 131073
//
// (an empty map is the one line "displays: {}"). The file is read once when the worker starts
// and replaced whole, atomically, after every change (written in place when its folder takes
// no new file). Only the worker thread touches it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vdisplay {

// Monitor id to display id. Sorted, so the file, the printed lines and the choice among equal
// display ids are the same from run to run.
struct VirtualDisplayStorage {
  std::map<uint32_t, uint32_t> displays;

  bool operator==(const VirtualDisplayStorage&) const = default;
};

// The worker's live map, and whether the file has been read into it. A file that is there but
// could not be read for the moment leaves `file_unread` set: the next save reads it first and
// keeps its entries (the live map's own win), so that no save drops what the file holds.
struct LiveDisplayStorage : VirtualDisplayStorage {
  bool file_unread = false;
};

// How long the start waits before it tries a file once more that it could not read.
inline constexpr std::chrono::milliseconds kStorageReadRetryDelay{100};

// The file's text, every line ended by LF.
std::string storage_yaml(const VirtualDisplayStorage& storage);
// Reads what editors and people write of the file: the mapping `displays` of monitor ids to
// display ids (YAML integers: decimal, 0x hexadecimal, 0 octal, as yaml-cpp reads them), in
// block or flow style (over several lines too), with comments, blank lines, CRLF line ends, a
// byte-order mark and document markers, beside other top-level keys whose values are of the
// same kinds. None for anything else: another form, numbers beyond 32 bits, a key twice, and
// what this reader does not take (quoted scalars, anchors, tags, block scalars).
std::optional<VirtualDisplayStorage> parse_storage_yaml(std::string_view text);

// VirtualDisplayStorage { displays: {2: 65537, 3: 131073} }
std::string debug_text(const VirtualDisplayStorage& storage);
// None, or Some("<path>") with quotes, backslashes and control characters escaped.
std::string debug_path(const std::optional<std::string>& path);

// <roaming application data>/skyloom/config/storage.yml, where the roaming folder is APPDATA when
// set and not empty, else the system's roaming application-data folder, else the home folder
// (USERPROFILE, else the system's profile folder) followed by AppData/Roaming. None when no
// folder can be found.
std::optional<std::string> storage_file_path();

// The map the worker starts with, silently: a missing file is created holding the empty map
// (when that fails, the map is empty all the same); a file whose content is no such map, or that
// is no regular file, gives the empty map and is left as it is until the next save. A file that
// cannot be examined or read is tried once more after kStorageReadRetryDelay; when that fails
// too, the map is empty and marked unread.
LiveDisplayStorage load_display_storage(const std::optional<std::string>& path);

// Prints "Updating storage ..." and replaces the file with the live map, or prints why it could
// not. While the file is unread it is read first: its entries join the live map, and when it
// still cannot be read nothing is written.
void save_display_storage(const std::optional<std::string>& path, LiveDisplayStorage& live);

}  // namespace vdisplay
