#pragma once
// Where the system keeps its files, how a persisted resource is opened, and the two persisted
// resources the UI holds: the glasses' IMU configuration and the saved AR-space display setups.
// Also the name of the companion socket and the removal of a stale one. Progress and failures of
// this module are printed on standard output; the persistence library logs its own lines.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "common_tova/data/display_setup.hpp"
#include "common_tova/data/imu_config.hpp"
#include "common_tova/data/rendering_window.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "statekeep/builder.hpp"

namespace tova {

inline constexpr std::string_view kImuConfigResource = "glasses_imu_config";
inline constexpr std::string_view kArSpaceDisplaySetupsResource = "ar_space_display_setups";
inline constexpr std::string_view kSocketFileName = "skyloom.sock";

// The roaming application-data folder, then `skyloom`, then `storage`. Not created here. Panics
// when the folder cannot be found or its path is not Unicode.
std::string base_storage_directory();

// base_storage_directory() joined with "<name>.json"; the name is taken as it is.
std::string stored_file_path(std::string_view name);

// How long load_persistent waits before it tries a file once more that it could not read.
inline constexpr std::chrono::milliseconds kPersistentReadRetryDelay{100};

// True when the file may be there: only "not found" says it is not.
bool persistent_file_may_exist(const std::string& path);

// Opens the resource `name` as pretty JSON, loaded and revertible.
// - A file whose content cannot serve (not UTF-8, not the type's JSON, not a regular file, too
//   large) is printed, deleted and rebuilt from the default.
// - A file that exists but cannot be read for the moment (no free descriptor, access refused, a
//   scanner holding it) is kept: tried once more after kPersistentReadRetryDelay, and when that
//   fails too the call panics and the file stays untouched. The user's settings are never
//   replaced because of a passing error.
// Panics when the rebuild fails as well.
template <class T>
statekeep::Persistent<T> load_persistent(std::string_view name, const T& default_value) {
  std::string path = stored_file_path(name);
  auto build = [&] {
    return statekeep::PersistentBuilder<T>()
        .name(std::string(name))
        .format(statekeep::StorageFormat::JsonPretty)
        .path(path)
        .default_value(default_value)
        .loaded(true)
        .revertible(true)
        .build();
  };
  auto passing = [&](const statekeep::PersistenceError& e) {
    return e.kind() == statekeep::PersistenceError::Kind::Filesystem && !e.is_content_failure() &&
           persistent_file_may_exist(path);
  };
  auto first = build();
  if (first) return std::move(*first);
  if (passing(first.error())) {
    std::this_thread::sleep_for(kPersistentReadRetryDelay);
    first = build();
    if (first) return std::move(*first);
    if (passing(first.error()))
      throw platform::Panic(
          fmt::format("failed to initialize persistent data: {}", first.error().debug_text()));
  }
  platform::print_line(fmt::format("Failed to load persistent data: {}", first.error().text()));
  if (platform::file_system().get().remove_file(path))
    platform::print_line(fmt::format("Deleted Persistent file: {}", path));
  auto second = build();
  if (second) return std::move(*second);
  throw platform::Panic(
      fmt::format("failed to initialize persistent data: {}", second.error().debug_text()));
}

// The local-socket name of the companion link: on Windows the named pipe \\.\pipe\skyloom.sock,
// elsewhere the Unix-domain socket skyloom.sock in the per-user socket folder (which the server
// prepares with platform::prepare_socket_folder before it binds).
std::string socket_name();
// The same path as text, as the messages show it.
std::string socket_path();

// Removes a socket left behind by an earlier run. Nothing when there is none; prints
// "Removed stale socket at {}" when one was removed; the I/O error when the removal fails.
[[nodiscard]] tl::expected<void, platform::IoError> reset_socket();

// The glasses' IMU configuration in the resource glasses_imu_config. The bridge serialises the
// calls on one object (a read lock for get_config_value, a write lock for the others).
class ImuConfigPersistent {
 public:
  // Reads the file once (or creates it from the default).
  static ImuConfigPersistent create();

  ImuConfig get_config_value() const { return persistent_.get(); }
  // Keeps the value and writes the file; a failed write is printed, not returned.
  void save_config_value(ImuConfig value);
  // Writes the default to the file, then resets the value; panics when that fails.
  void revert_to_default_config();

 private:
  explicit ImuConfigPersistent(statekeep::Persistent<ImuConfig> persistent)
      : persistent_(std::move(persistent)) {}
  statekeep::Persistent<ImuConfig> persistent_;
};

// The saved AR-space display setups in the resource ar_space_display_setups. No operation adds
// or changes a setup; they come from the file. Locking as for ImuConfigPersistent.
class ArSpaceDisplaySetupManager {
 public:
  static ArSpaceDisplaySetupManager load();

  std::map<std::string, std::vector<ArDisplaySetupState>> get_all_setups() const {
    return persistent_.get().setups;
  }
  // The rendering windows of the setup of exactly that name, in stored order; empty for an
  // unknown name.
  std::vector<RenderingWindow> get_rendering_windows(std::string_view name) const;
  // Removes the setup of exactly that name and rewrites the file, also when there was none. A
  // failed write is only logged; the removal stays in memory.
  void remove_setup(std::string_view name);

 private:
  explicit ArSpaceDisplaySetupManager(statekeep::Persistent<ArSpaceDisplaySetup> persistent)
      : persistent_(std::move(persistent)) {}
  statekeep::Persistent<ArSpaceDisplaySetup> persistent_;
};

}  // namespace tova
