#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"
#include "platform/utf.hpp"

namespace platform {
namespace {

// An unset variable and an empty one both read as "". Plain strings, not optionals: g++ 12 warns
// falsely (-Wmaybe-uninitialized) about an optional string assigned on several paths.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

class EnvKnownFolders final : public KnownFolders {
 public:
  std::optional<FolderPath> path(KnownFolder folder, FolderCheck) override {
    if (folder == KnownFolder::Profile) {
      std::string home = env("HOME");
      if (home.empty()) return std::nullopt;
      bool unicode = is_valid_utf8(home);
      return FolderPath{unicode ? home : make_valid_utf8(home), unicode};
    }
    bool roaming = folder == KnownFolder::RoamingAppData;
    std::string dir = env(roaming ? "SKYLOOM_ROAMING_APPDATA" : "SKYLOOM_LOCAL_APPDATA");
    // The XDG base folders count only as absolute paths.
    if (dir.empty()) {
      dir = env(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
      if (!dir.empty() && dir.front() != '/') dir.clear();
    }
    if (dir.empty()) {
      std::string home = env("HOME");
      if (home.empty()) return std::nullopt;
      dir = join_path(home, roaming ? ".config" : ".local/share");
    }
    bool unicode = is_valid_utf8(dir);
    return FolderPath{unicode ? dir : make_valid_utf8(dir), unicode};
  }
};

}  // namespace

FacilitySlot<KnownFolders>& known_folders() {
  static auto* const slot = new FacilitySlot<KnownFolders>(*new EnvKnownFolders());
  return *slot;
}

}  // namespace platform
