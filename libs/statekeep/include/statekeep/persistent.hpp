#pragma once
// One persisted resource: a value of a JSON-serialisable type kept in one file. The file is made
// from the default when missing, read when present and rewritten whole after every change.
// Progress and failures go to the log under `statekeep::persistent` (and `statekeep::format`).
//
// Not safe for concurrent mutation: the owner serialises access. Misuse (reading, saving or
// updating an unloaded resource, reverting a non-revertible one) throws platform::Panic.

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "logging/log.hpp"
#include "platform/error.hpp"
#include "platform/files.hpp"
#include "statekeep/error.hpp"
#include "statekeep/format.hpp"
#include "statekeep/storage.hpp"

namespace statekeep {

inline constexpr std::string_view kPersistentTarget = "statekeep::persistent";

using Outcome = tl::expected<void, PersistenceError>;

template <class T>
class Persistent {
 public:
  // Opens the resource: creates the file (and its missing folders) from the default when it does
  // not exist, else reads it when `loaded`. The default is kept when `revertible`.
  [[nodiscard]] static tl::expected<Persistent, PersistenceError> create(
      std::string name, StorageFormat format, Storage storage, bool loaded, T default_value,
      bool revertible, bool revert_to_default_on_deserialization_errors);

  const std::string& name() const { return name_; }
  StorageFormat format() const { return format_; }
  const Storage& storage() const { return storage_; }
  bool is_loaded() const { return resource_.has_value(); }

  // The value in memory; the file is not read again.
  const T& get() const {
    if (!resource_) throw platform::Panic(fmt::format("tried to get unloaded {}", name_));
    return *resource_;
  }
  // Replaces the value in memory (which makes an unloaded resource loaded); persist() writes it.
  void set(T value) { resource_ = std::move(value); }

  // Writes the value to the file.
  Outcome persist();
  // Applies `change(T&)` to the value, then writes it. The change stays in memory when the
  // write fails.
  template <class Change>
  Outcome update(Change&& change);
  // Writes the default to the file, then (when loaded) resets the value to it.
  Outcome revert_to_default();
  // Resets the value to the default without touching the file.
  Outcome revert_to_default_in_memory();

 private:
  Persistent(std::string name, StorageFormat format, Storage storage,
             bool revert_to_default_on_deserialization_errors)
      : name_(std::move(name)),
        format_(format),
        storage_(std::move(storage)),
        revert_on_errors_(revert_to_default_on_deserialization_errors) {}

  Outcome write(const T& value) const {
    auto text = format::serialize(name_, format_, value);
    if (!text) return tl::unexpected(std::move(text.error()));
    return write_storage(storage_, *text);
  }
  // A copy made through the file form, as a value read back from the file would be.
  [[nodiscard]] tl::expected<T, PersistenceError> clone(const T& value) const {
    auto text = format::serialize(name_, format_, value);
    if (!text) return tl::unexpected(std::move(text.error()));
    return format::deserialize<T>(name_, format_, *text);
  }
  bool is_serialization(const PersistenceError& e) const {
    return e.kind() == PersistenceError::Kind::JsonSerialization;
  }

  std::string name_;
  StorageFormat format_;
  Storage storage_;
  std::optional<T> resource_;  // present when loaded
  std::optional<T> default_;   // present when revertible
  bool revert_on_errors_;
};

template <class T>
[[nodiscard]] tl::expected<Persistent<T>, PersistenceError> Persistent<T>::create(
    std::string name, StorageFormat format, Storage storage, bool loaded, T default_value,
    bool revertible, bool revert_to_default_on_deserialization_errors) {
  if (revert_to_default_on_deserialization_errors && !revertible)
    throw platform::Panic(
        "revert to default on deserialization errors is set for a non-revertible persistent "
        "resource");
  Persistent p(std::move(name), format, std::move(storage),
               revert_to_default_on_deserialization_errors);
  const std::string& n = p.name_;
  const std::string where = p.storage_.text();
  platform::FileSystem& fs = platform::file_system().get();
  // Temporary files of saves that a killed process left behind; a live writer's are younger.
  platform::remove_stale_replacements(p.storage_.path);

  // Only "not found" means absent: a file that cannot be examined for the moment (a broken
  // disk, a refused folder) is there, and must not be overwritten with the default.
  auto info = fs.metadata(p.storage_.path);
  if (!info && !fs.is_not_found(info.error()) && loaded) {
    logging::error(kPersistentTarget, "failed to load {} from {}: {}", n, where,
                   info.error().text());
    return tl::unexpected(PersistenceError(info.error()));
  }
  if (!info && fs.is_not_found(info.error())) {
    std::string parent(platform::path_parent(p.storage_.path));
    if (!parent.empty()) {
      if (auto made = fs.create_directories(parent); !made) {
        logging::error(kPersistentTarget, "failed to create the parent directory for {} at {}: {}",
                       n, where, made.error().text());
        return tl::unexpected(PersistenceError(made.error()));
      }
    }
    if (auto written = p.write(default_value); !written) {
      if (p.is_serialization(written.error()))
        logging::error(kPersistentTarget,
                       "failed to save default {} to {} due to a serialization error", n, where);
      else
        logging::error(kPersistentTarget, "failed to save default {} to {}: {}", n, where,
                       written.error().text());
      return tl::unexpected(std::move(written.error()));
    }
    logging::info(kPersistentTarget, "saved default {} to {}", n, where);
    if (loaded) {
      auto copy = p.clone(default_value);
      if (!copy) {
        if (p.is_serialization(copy.error()))
          logging::error(kPersistentTarget,
                         "failed to clone default {} due to a serialization error", n);
        else
          logging::error(kPersistentTarget,
                         "failed to clone default {} due to a deserialization error", n);
        return tl::unexpected(std::move(copy.error()));
      }
      p.resource_ = std::move(*copy);
    }
    if (revertible) p.default_ = std::move(default_value);
    return p;
  }

  if (revertible) p.default_ = std::move(default_value);
  if (!loaded) return p;
  auto bytes = read_storage(p.storage_);
  if (!bytes) {
    logging::error(kPersistentTarget, "failed to load {} from {}: {}", n, where,
                   bytes.error().text());
    return tl::unexpected(std::move(bytes.error()));
  }
  auto value = format::deserialize<T>(n, format, *bytes);
  if (value) {
    logging::info(kPersistentTarget, "loaded {} from {}", n, where);
    p.resource_ = std::move(*value);
    return p;
  }
  logging::error(kPersistentTarget, "failed to load {} from {} due to a deserialization error", n,
                 where);
  if (!p.revert_on_errors_) return tl::unexpected(std::move(value.error()));
  logging::info(kPersistentTarget, "attempting to revert {} to default in {} automatically", n,
                where);
  if (auto reverted = p.revert_to_default(); !reverted) return tl::unexpected(reverted.error());
  if (auto reset = p.revert_to_default_in_memory(); !reset) return tl::unexpected(reset.error());
  return p;
}

template <class T>
Outcome Persistent<T>::persist() {
  if (!resource_) throw platform::Panic(fmt::format("tried to save unloaded {}", name_));
  auto written = write(*resource_);
  if (!written) {
    if (is_serialization(written.error()))
      logging::error(kPersistentTarget, "failed to save new {} to {} due to a serialization error",
                     name_, storage_.text());
    else
      logging::error(kPersistentTarget, "failed to save new {} to {}: {}", name_, storage_.text(),
                     written.error().text());
    return written;
  }
  logging::info(kPersistentTarget, "saved new {} to {}", name_, storage_.text());
  return {};
}

template <class T>
template <class Change>
Outcome Persistent<T>::update(Change&& change) {
  if (!resource_) throw platform::Panic(fmt::format("tried to update unloaded {}", name_));
  std::forward<Change>(change)(*resource_);
  return persist();
}

template <class T>
Outcome Persistent<T>::revert_to_default() {
  if (!default_) throw platform::Panic(fmt::format("tried to revert non-revertible {}", name_));
  auto written = write(*default_);
  if (!written) {
    if (is_serialization(written.error()))
      logging::error(kPersistentTarget,
                     "failed to revert {} to default in {} due to a serialization error", name_,
                     storage_.text());
    else
      logging::error(kPersistentTarget, "failed to revert {} to default in {}: {}", name_,
                     storage_.text(), written.error().text());
    return written;
  }
  logging::info(kPersistentTarget, "reverted {} to default in {}", name_, storage_.text());
  if (resource_) return revert_to_default_in_memory();
  return {};
}

template <class T>
Outcome Persistent<T>::revert_to_default_in_memory() {
  if (!default_) throw platform::Panic(fmt::format("tried to revert non-revertible {}", name_));
  auto copy = clone(*default_);
  if (!copy) {
    if (is_serialization(copy.error()))
      logging::error(kPersistentTarget,
                     "failed to revert {} to default in memory due to a serialization error",
                     name_);
    else
      logging::error(kPersistentTarget,
                     "failed to revert {} to default in memory due to a deserialization error",
                     name_);
    return tl::unexpected(std::move(copy.error()));
  }
  resource_ = std::move(*copy);
  logging::info(kPersistentTarget, "reverted {} to default in memory", name_);
  return {};
}

}  // namespace statekeep
