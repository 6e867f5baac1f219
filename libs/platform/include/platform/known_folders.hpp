#pragma once
// The user's application-data folders, where the persisted resources and the log live.

#include <optional>
#include <string>

#include "platform/facility.hpp"

namespace platform {

enum class KnownFolder {
  RoamingAppData,  // FOLDERID_RoamingAppData
  LocalAppData,    // FOLDERID_LocalAppData
  Profile,         // FOLDERID_Profile, the user's home folder
};

struct FolderPath {
  std::string text;     // UTF-8; invalid parts replaced when `unicode` is false
  bool unicode = true;  // false when the system's path is not valid Unicode
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // None when the system cannot name the folder.
  virtual std::optional<FolderPath> path(KnownFolder folder) = 0;
};

// SHGetKnownFolderPath on Windows. Elsewhere SKYLOOM_ROAMING_APPDATA / SKYLOOM_LOCAL_APPDATA, else
// the XDG folders ($XDG_CONFIG_HOME or ~/.config for roaming data, $XDG_DATA_HOME or
// ~/.local/share for local data); the profile is $HOME.
FacilitySlot<KnownFolders>& known_folders();

}  // namespace platform
