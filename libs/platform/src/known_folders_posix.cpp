#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"
#include "platform/utf.hpp"

namespace platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class EnvKnownFolders final : public KnownFolders {
 public:
  std::optional<FolderPath> path(KnownFolder folder) override {
    bool roaming = folder == KnownFolder::RoamingAppData;
    std::optional<std::string> dir =
        env(roaming ? "SKYLOOM_ROAMING_APPDATA" : "SKYLOOM_LOCAL_APPDATA");
    // The XDG base folders count only as absolute paths.
    if (!dir) {
      dir = env(roaming ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
      if (dir && dir->front() != '/') dir.reset();
    }
    if (!dir) {
      std::optional<std::string> home = env("HOME");
      if (!home) return std::nullopt;
      dir = join_path(*home, roaming ? ".config" : ".local/share");
    }
    bool unicode = is_valid_utf8(*dir);
    return FolderPath{unicode ? *dir : make_valid_utf8(*dir), unicode};
  }
};

}  // namespace

FacilitySlot<KnownFolders>& known_folders() {
  static auto* const slot = new FacilitySlot<KnownFolders>(*new EnvKnownFolders());
  return *slot;
}

}  // namespace platform
