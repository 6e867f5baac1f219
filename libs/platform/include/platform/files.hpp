#pragma once
// The file operations the persisted resources and the file log need: metadata, whole-file reads,
// atomic replacement, folders, deletion, renames, appending writers and folder listings. Paths
// are UTF-8 texts (on Linux any bytes). Every file is written in binary mode: the bytes land as
// given, LF stays LF.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/facility.hpp"

namespace platform {

// The most read_file() takes: a larger file is refused unread.
inline constexpr uint64_t kMaxReadFileBytes = uint64_t{64} << 20;

// Why read_file() refused a path without reading it.
enum class Refusal : uint8_t {
  None,
  NotRegularFile,  // a folder, FIFO, device, socket: nothing whose bytes are a file's content
  TooLarge,        // more than kMaxReadFileBytes
};

// A failed file operation: an operating-system error, or one of this layer's own.
struct IoError {
  std::optional<int> os_code;  // present for an operating-system error
  std::string message;         // the system's message (without the code) or our own text
  Refusal refusal = Refusal::None;

  [[nodiscard]] static IoError os(int code);
  [[nodiscard]] static IoError custom(std::string message);
  [[nodiscard]] static IoError refused(Refusal why, std::optional<int> os_code = std::nullopt);

  // "<system message> (os error N)" for an OS error, the message alone otherwise.
  std::string text() const;
  // `Os { code: 21, message: "Is a directory" }` or `Custom { message: "..." }`.
  std::string debug_text() const;
};

// A failed write of a whole file, with the step it failed at.
struct WriteError {
  enum class Step : uint8_t {
    Open,   // the file (or its temporary) could not be made or opened for writing
    Write,  // writing, flushing or moving the bytes into place failed
  };
  Step step = Step::Open;
  IoError error;

  std::string text() const { return error.text(); }
};

// What a failed rename_over() left behind.
enum class RenameFailure : uint8_t {
  Refused,     // nothing changed: the file is as it was, the renamed file still under its name
  Busy,        // as Refused, because another program holds one of them for a moment
  NotMovedIn,  // the file was taken away but the renamed one not moved in: `to` may be missing
};

enum class FileKind { File, Directory, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// A file open for appending, e.g. the live log file. Closed when destroyed.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Writes all bytes at the end of the file; an interrupted write is retried.
  [[nodiscard]] virtual tl::expected<void, IoError> append(std::string_view bytes) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Fails when the path cannot be examined (most often: it does not exist).
  [[nodiscard]] virtual tl::expected<FileInfo, IoError> metadata(const std::string& path) = 0;
  // True only for "no such file or folder" failures, as opposed to refused or broken access.
  virtual bool is_not_found(const IoError& error) = 0;
  // True only for "the file exists already" (a name that write_new_file found taken).
  virtual bool is_already_exists(const IoError& error) = 0;
  // True only for a refused access (the folder takes no new file, the file is read-only).
  virtual bool is_permission_denied(const IoError& error) = 0;
  // All bytes of a regular file (links followed). Anything else, or a file larger than
  // kMaxReadFileBytes, is refused before it is read (IoError::refusal), so that a FIFO cannot
  // block the caller and a device cannot feed it without end.
  [[nodiscard]] virtual tl::expected<std::string, IoError> read_file(const std::string& path) = 0;
  // Creates a file that must not exist yet, writes all bytes and flushes them to the disk. On a
  // failure after the file was made it is removed again: nothing is left behind.
  [[nodiscard]] virtual tl::expected<void, WriteError> write_new_file(const std::string& path,
                                                                      std::string_view bytes) = 0;
  // Opens an existing regular file for writing, truncates it, writes all bytes and flushes them.
  // Not atomic: a failure at the Write step leaves the file cut short.
  [[nodiscard]] virtual tl::expected<void, WriteError> write_in_place(const std::string& path,
                                                                      std::string_view bytes) = 0;
  // Renames `from` to `to`, replacing a file at `to` in one step. A replaced file's permissions
  // carry over to the new one (its mode on Linux; its ACL and attributes on Windows).
  [[nodiscard]] virtual tl::expected<void, IoError> rename_over(const std::string& from,
                                                                const std::string& to) = 0;
  // What a failure of rename_over() left behind.
  virtual RenameFailure rename_failure(const IoError& error) = 0;
  // Renames `from` to `to`, replacing a file at `to`, without carrying anything of it over.
  [[nodiscard]] virtual tl::expected<void, IoError> move_over(const std::string& from,
                                                              const std::string& to) = 0;
  // Deletes a file (never a folder).
  [[nodiscard]] virtual tl::expected<void, IoError> remove_file(const std::string& path) = 0;
  // Creates the folder and every missing parent; an existing folder is fine.
  [[nodiscard]] virtual tl::expected<void, IoError> create_directories(const std::string& path) = 0;
  // The names in a folder, without "." and "..".
  [[nodiscard]] virtual tl::expected<std::vector<std::string>, IoError> list_directory(
      const std::string& path) = 0;
  // Opens (creating when missing) a file for appending.
  [[nodiscard]] virtual tl::expected<std::unique_ptr<AppendFile>, IoError> open_append(
      const std::string& path) = 0;
  // The final path the system reports for an existing file or folder: on Windows the
  // extended-length form "\\?\C:\...", elsewhere the realpath. None when it cannot be resolved.
  virtual std::optional<std::string> canonical_path(const std::string& path) = 0;
};

// The real file system on either system; tests may install a fake that wraps it.
FacilitySlot<FileSystem>& file_system();

// Replaces the file's content atomically: the bytes go to a temporary file beside it, are
// flushed, then renamed over the file, whose permissions the new content keeps. The temporary
// name ("<file>.<pid>-<random>.tmp") is created exclusively, and taken again with a new name
// when another process holds it. A rename that another program blocks for a moment (a scanner,
// an indexer) is tried again a few times, kReplaceRetryPause apart, growing. A rename that took
// the old file away without moving the new one in is finished by a plain move.
// On a failure the temporary file this call made is removed (never one it did not make) while
// the file is known to be whole; when the file may be gone, the temporary is kept.
// When the folder takes no new file (access refused) but the file exists and may be written, it
// is written in place (truncated, written, flushed): not atomic, but saved.
// Replacements of one path within this process are serialised.
[[nodiscard]] tl::expected<void, WriteError> replace_file(const std::string& path,
                                                          std::string_view bytes);

// The pause before the first retry of a blocked rename; each later one waits once more as long.
inline constexpr std::chrono::milliseconds kReplaceRetryPause{20};
inline constexpr int kReplaceRetries = 3;

// Temporary files of replace_file(path) older than ten minutes are left by a process that died
// mid-write (no live writer takes that long).
inline constexpr std::chrono::minutes kStaleReplacementAge{10};

// Removes the temporary files that replace_file(path) left beside the file and that were last
// modified more than `age` ago; other files are never touched, and none while the file itself
// is missing (a temporary may then hold its only copy). Best effort: failures are dropped.
// Returns the number removed.
size_t remove_stale_replacements(const std::string& path,
                                 std::chrono::system_clock::duration age = kStaleReplacementAge);

// Path text helpers with this system's separators ('\' and '/' on Windows, '/' elsewhere).
bool is_path_separator(char c);
// `base` and `component` with one preferred separator between them.
std::string join_path(std::string_view base, std::string_view component);
// The last component (empty for a path that ends in a separator).
std::string_view path_file_name(std::string_view path);
// The last component without its last extension; a leading dot does not start an extension.
std::string_view path_file_stem(std::string_view path);
// The path without its last component and the separators before it ("" when there is no
// folder part; a root such as "/" stays).
std::string_view path_parent(std::string_view path);

// The id of this process, for names that must not collide between processes.
uint64_t current_process_id();

// Writes bytes to standard error as they are; dropped when there is none (a GUI process).
void write_standard_error(std::string_view bytes);

}  // namespace platform
