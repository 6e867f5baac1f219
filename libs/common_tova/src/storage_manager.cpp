/*
 * Derives the storage paths anew on every call and sets the two persisted resources on top of
 * load_persistent, which reaches its file through stored_file_path and base_storage_directory.
 * Reads are answered from the value held in memory; saves, resets and removals change that value
 * and go on to the file. The socket functions share nothing with this and keep no state.
 * reset_socket belongs before the server binds, because binding a Unix-domain socket fails while a
 * file of that name exists.
 */
#include "common_tova/storage_manager.hpp"

#include "common_tova/lib.hpp"
#include "platform/known_folders.hpp"
#include "platform/local_socket.hpp"
#include "platform/socket_folder.hpp"

namespace tova {

std::string base_storage_directory() {
  auto roaming = platform::known_folders().get().path(platform::KnownFolder::RoamingAppData);
  if (!roaming) throw platform::Panic("the roaming application data folder cannot be found");
  if (!roaming->unicode)
    throw platform::Panic(
        fmt::format("the roaming application data folder {} is not valid Unicode", roaming->text));
  // With the roaming folder /tmp/x this gives /tmp/x/skyloom/storage, and
  // stored_file_path("glasses_imu_config") appends /glasses_imu_config.json to it.
  return platform::join_path(platform::join_path(roaming->text, kAppFolderName), "storage");
}

std::string stored_file_path(std::string_view name) {
  return platform::join_path(base_storage_directory(), fmt::format("{}.json", name));
}

// Refused access and similar errors count as present, which makes load_persistent retry and then
// panic instead of deleting a file it merely could not look at.
bool persistent_file_may_exist(const std::string& path) {
  platform::FileSystem& fs = platform::file_system().get();
  auto info = fs.metadata(path);
  return info || !fs.is_not_found(info.error());
}

std::string socket_name() { return platform::local_socket_path(kSocketFileName); }

std::string socket_path() { return platform::local_socket_path(kSocketFileName); }

tl::expected<void, platform::IoError> reset_socket() {
  // A named pipe vanishes with its server and cannot be stale; probing its path would connect to
  // a live server as a client.
  if (!platform::local_sockets_leave_files()) return {};
  std::string path = socket_path();
  platform::FileSystem& fs = platform::file_system().get();
  // Asked ahead of the folder check, so a first run that has no socket folder yet ends here with
  // success.
  if (!fs.metadata(path)) return {};  // no socket (or pipe) of that name
  // Nothing is removed from a folder that another user could have planted or redirected.
  if (auto folder = platform::check_socket_folder(); !folder) return folder;
  if (auto removed = fs.remove_file(path); !removed) return removed;
  platform::print_line(fmt::format("Removed stale socket at {}", path));
  return {};
}

ImuConfigPersistent ImuConfigPersistent::create() {
  return ImuConfigPersistent(load_persistent(kImuConfigResource, imu_config_default()));
}

void ImuConfigPersistent::save_config_value(ImuConfig value) {
  // Set before the write, so get_config_value returns the new value even when persist fails.
  persistent_.set(std::move(value));
  if (auto saved = persistent_.persist(); !saved)
    platform::print_line(fmt::format("Failed to save imu config: {}", saved.error().text()));
}

void ImuConfigPersistent::revert_to_default_config() {
  if (auto reverted = persistent_.revert_to_default(); !reverted)
    throw platform::Panic(
        fmt::format("failed to reset imu config: {}", reverted.error().debug_text()));
}

ArSpaceDisplaySetupManager ArSpaceDisplaySetupManager::load() {
  return ArSpaceDisplaySetupManager(
      load_persistent(kArSpaceDisplaySetupsResource, ArSpaceDisplaySetup{}));
}

std::vector<RenderingWindow> ArSpaceDisplaySetupManager::get_rendering_windows(
    std::string_view name) const {
  std::vector<RenderingWindow> windows;
  const auto& setups = persistent_.get().setups;
  auto it = setups.find(std::string(name));
  if (it == setups.end()) return windows;
  // The windows are copied, so the result stays valid after a later remove_setup.
  for (const ArDisplaySetupState& state : it->second) windows.push_back(state.rendering_window);
  return windows;
}

void ArSpaceDisplaySetupManager::remove_setup(std::string_view name) {
  // The persistence library logs a failed write; the removal stays in memory either way.
  (void)persistent_.update(
      [&](ArSpaceDisplaySetup& setup) { setup.setups.erase(std::string(name)); });
}

}  // namespace tova
