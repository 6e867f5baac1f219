#pragma once
// The user's application-data folders, where the persisted resources and the log live.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/facility.hpp"

namespace platform {

enum class KnownFolder {
  RoamingAppData,  // FOLDERID_RoamingAppData
  LocalAppData,    // FOLDERID_LocalAppData
  Profile,         // FOLDERID_Profile, the user's home folder
};

// Whether the system looks at the folder before naming it.
enum class FolderCheck : uint8_t {
  Verify,      // the folder must exist (no flags)
  DontVerify,  // its path is named even when it does not exist (KF_FLAG_DONT_VERIFY)
};

struct FolderPath {
  std::string text;     // UTF-8; invalid parts replaced when `unicode` is false
  bool unicode = true;  // false when the system's path is not valid Unicode
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // None when the system cannot name the folder.
  virtual std::optional<FolderPath> path(KnownFolder folder,
                                         FolderCheck check = FolderCheck::Verify) = 0;
};

// SHGetKnownFolderPath on Windows (the check chooses its flags). Elsewhere SKYLOOM_ROAMING_APPDATA
// / SKYLOOM_LOCAL_APPDATA, else the XDG folders ($XDG_CONFIG_HOME or ~/.config for roaming data,
// $XDG_DATA_HOME or
// ~/.local/share for local data); the profile is $HOME. Nothing is verified there.
FacilitySlot<KnownFolders>& known_folders();

}  // namespace platform
