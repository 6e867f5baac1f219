#pragma once
// The settings of one persisted resource before it is opened.

#include <optional>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/files.hpp"
#include "statekeep/persistent.hpp"

namespace statekeep {

template <class T>
class PersistentBuilder {
 public:
  // Required.
  PersistentBuilder& name(std::string name) { return set(name_, std::move(name)); }
  PersistentBuilder& format(StorageFormat format) { return set(format_, format); }
  PersistentBuilder& path(std::string path) { return set(path_, std::move(path)); }
  PersistentBuilder& default_value(T value) { return set(default_, std::move(value)); }
  // Optional; true, false and false when not set.
  PersistentBuilder& loaded(bool on) { return set(loaded_, on); }
  PersistentBuilder& revertible(bool on) { return set(revertible_, on); }
  PersistentBuilder& revert_to_default_on_deserialization_errors(bool on) {
    return set(revert_on_errors_, on);
  }

  // Opens the resource (Persistent::create) at the canonical form of the path when the system
  // can resolve it (an existing file), else at the path as given. Takes the settings out of the
  // builder. Panics for a missing required setting.
  [[nodiscard]] tl::expected<Persistent<T>, PersistenceError> build() {
    if (!name_) throw platform::Panic("persistent resource name is not set");
    if (!format_) throw platform::Panic("persistent resource format is not set");
    if (!path_) throw platform::Panic("persistent resource path is not set");
    if (!default_) throw platform::Panic("persistent resource default is not set");
    std::string path = std::move(*path_);
    if (auto canonical = platform::file_system().get().canonical_path(path))
      path = std::move(*canonical);
    return Persistent<T>::create(std::move(*name_), *format_, Storage::filesystem(std::move(path)),
                                 loaded_, std::move(*default_), revertible_, revert_on_errors_);
  }

 private:
  template <class Slot, class Value>
  PersistentBuilder& set(Slot& slot, Value&& value) {
    slot = std::forward<Value>(value);
    return *this;
  }

  std::optional<std::string> name_;
  std::optional<StorageFormat> format_;
  std::optional<std::string> path_;
  std::optional<T> default_;
  bool loaded_ = true;
  bool revertible_ = false;
  bool revert_on_errors_ = false;
};

}  // namespace statekeep
