#pragma once
// The worker's memory of which Windows display each of its virtual monitors became, kept in
// storage.yml in the user's configuration folder:
//
//   displays:
//     2: 65537
//     3: 131073
//
// (an empty map is the one line "displays: {}"). The file is read once when the worker starts
// and replaced whole, atomically, after every change. Only the worker thread touches it.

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

// The file's text, every line ended by LF.
std::string storage_yaml(const VirtualDisplayStorage& storage);
// Reads the file's form: the mapping `displays` of decimal monitor ids to decimal display ids, in
// block or flow style, beside other top-level keys, which are passed over. None for anything else
// (not this form, numbers beyond 32 bits, a monitor id twice).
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

// The map the worker starts with: a missing file is created holding the empty map; every
// failure (no path, a folder or file that cannot be made or read, another form) is silent and
// gives the empty map, leaving a bad file as it is.
VirtualDisplayStorage load_display_storage(const std::optional<std::string>& path);

// Prints "Updating storage ..." and replaces the file, or prints why it could not.
void save_display_storage(const std::optional<std::string>& path, VirtualDisplayStorage storage);

}  // namespace vdisplay
