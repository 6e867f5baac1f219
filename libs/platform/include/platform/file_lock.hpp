#pragma once
// An exclusive lock on a file, for read-change-write steps that several processes share (the
// simulated desktop's file, which the fake display driver changes from its own process). The lock
// is advisory: it keeps out only those who lock the same file as well.

#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/files.hpp"

namespace platform {

// Held until destroyed, which closes the file and so drops the lock. Two holders in one process
// exclude each other too.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Opens the file (creating it when missing) and waits until the caller holds its exclusive lock.
[[nodiscard]] tl::expected<std::unique_ptr<FileLock>, IoError> lock_file(const std::string& path);

}  // namespace platform
