#pragma once
// Where a persisted resource lives, and the reading and writing of its bytes.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "statekeep/error.hpp"

namespace statekeep {

// The one kind of storage: a file.
struct Storage {
  enum class Kind { Filesystem };
  Kind kind = Kind::Filesystem;
  std::string path;

  static Storage filesystem(std::string path) { return Storage{Kind::Filesystem, std::move(path)}; }

  // The path as shown in messages; parts that are not UTF-8 become U+FFFD.
  std::string text() const;
};

// All bytes of the file.
[[nodiscard]] tl::expected<std::string, PersistenceError> read_storage(const Storage& storage);

// Replaces the file's bytes with exactly `bytes`, atomically: a failure leaves the old file
// whole. In a folder that takes no new file, an existing file is written in place instead.
// Folders are not created here.
[[nodiscard]] tl::expected<void, PersistenceError> write_storage(const Storage& storage,
                                                                 std::string_view bytes);

}  // namespace statekeep
