#include "platform/files.hpp"

#include <string>

#include "win/win32.hpp"

namespace platform {
namespace {

tl::unexpected<IoError> os_failure() { return tl::unexpected(IoError::os(::GetLastError())); }

tl::unexpected<WriteError> failed_at(WriteError::Step step, IoError error) {
  return tl::unexpected(WriteError{step, std::move(error)});
}

// UTF-8 path text to the wide form the W calls take.
[[nodiscard]] tl::expected<std::wstring, IoError> wide_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(IoError::custom("file name contained an unexpected NUL byte"));
  auto wide = to_wide(path);
  if (!wide) return tl::unexpected(IoError::custom("path is not valid UTF-8"));
  return *wide;
}

std::chrono::system_clock::time_point from_filetime(const FILETIME& ft) {
  // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  int64_t since_epoch = static_cast<int64_t>(ticks) - 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<int64_t, std::ratio<1, 10000000>>(since_epoch)));
}

[[nodiscard]] tl::expected<void, IoError> write_all(HANDLE h, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr)) return os_failure();
    if (written == 0) return tl::unexpected(IoError::custom("failed to write whole buffer"));
    p += written;
    left -= written;
  }
  return {};
}

bool is_directory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path without its last component; empty when there is none left to strip.
std::wstring parent_of(std::wstring_view path) {
  size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
  while (end > 0 && path[end - 1] != L'\\' && path[end - 1] != L'/') --end;
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) --end;
  return std::wstring(path.substr(0, end));
}

class WinAppendFile final : public AppendFile {
 public:
  explicit WinAppendFile(HANDLE h) : file_(h) {}
  tl::expected<void, IoError> append(std::string_view bytes) override {
    return write_all(file_.get(), bytes);
  }

 private:
  win::UniqueHandle<> file_;
};

class WinFileSystem final : public FileSystem {
 public:
  tl::expected<FileInfo, IoError> metadata(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return tl::unexpected(wide.error());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return os_failure();
    FileInfo info;
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory
                : (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)  ? FileKind::Other
                                                                   : FileKind::File;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modified = from_filetime(data.ftLastWriteTime);
    return info;
  }

  bool is_not_found(const IoError& error) override {
    return error.os_code &&
           (*error.os_code == ERROR_FILE_NOT_FOUND || *error.os_code == ERROR_PATH_NOT_FOUND);
  }

  bool is_already_exists(const IoError& error) override {
    return error.os_code &&
           (*error.os_code == ERROR_FILE_EXISTS || *error.os_code == ERROR_ALREADY_EXISTS);
  }

  bool is_permission_denied(const IoError& error) override {
    return error.os_code && *error.os_code == ERROR_ACCESS_DENIED;
  }

  tl::expected<std::string, IoError> read_file(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return tl::unexpected(wide.error());
    win::UniqueHandle<> file(::CreateFileW(wide->c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      DWORD error = ::GetLastError();  // read first: the look below resets it
      if (error == ERROR_ACCESS_DENIED && is_directory(*wide))  // folders do not open this way
        return tl::unexpected(IoError::refused(Refusal::NotRegularFile, static_cast<int>(error)));
      return tl::unexpected(IoError::os(static_cast<int>(error)));
    }
    // Pipes, consoles and devices open like files; only a file on a disk is read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
      return tl::unexpected(IoError::refused(Refusal::NotRegularFile));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return os_failure();
    if (static_cast<uint64_t>(size.QuadPart) > kMaxReadFileBytes)
      return tl::unexpected(IoError::refused(Refusal::TooLarge));
    std::string out;
    out.reserve(static_cast<size_t>(size.QuadPart));
    char buf[16384];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return os_failure();
      if (n == 0) break;
      out.append(buf, n);
      if (out.size() > kMaxReadFileBytes)  // grew while read
        return tl::unexpected(IoError::refused(Refusal::TooLarge));
    }
    return out;
  }

  tl::expected<void, WriteError> write_new_file(const std::string& path,
                                                std::string_view bytes) override {
    auto wide = wide_path(path);
    if (!wide) return failed_at(WriteError::Step::Open, wide.error());
    win::UniqueHandle<> file(::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failed_at(WriteError::Step::Open, IoError::os(::GetLastError()));
    // From here on the file is ours; a failure removes it again.
    auto fail = [&](IoError error) {
      file.reset();
      ::DeleteFileW(wide->c_str());
      return failed_at(WriteError::Step::Write, std::move(error));
    };
    if (auto written = write_all(file.get(), bytes); !written) return fail(written.error());
    if (!::FlushFileBuffers(file.get())) return fail(IoError::os(::GetLastError()));
    return {};
  }

  tl::expected<void, WriteError> write_in_place(const std::string& path,
                                                std::string_view bytes) override {
    auto wide = wide_path(path);
    if (!wide) return failed_at(WriteError::Step::Open, wide.error());
    // OPEN_EXISTING, then SetEndOfFile: truncating in the open (TRUNCATE_EXISTING) would refuse
    // a hidden or system file, and would cut a device or pipe before it is looked at.
    win::UniqueHandle<> file(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failed_at(WriteError::Step::Open, IoError::os(::GetLastError()));
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
      return failed_at(WriteError::Step::Open, IoError::refused(Refusal::NotRegularFile));
    if (!::SetEndOfFile(file.get()))  // the handle is at offset 0: this empties the file
      return failed_at(WriteError::Step::Write, IoError::os(::GetLastError()));
    if (auto written = write_all(file.get(), bytes); !written)
      return failed_at(WriteError::Step::Write, written.error());
    if (!::FlushFileBuffers(file.get()))
      return failed_at(WriteError::Step::Write, IoError::os(::GetLastError()));
    return {};
  }

  tl::expected<void, IoError> rename_over(const std::string& from, const std::string& to) override {
    auto wide_from = wide_path(from);
    if (!wide_from) return tl::unexpected(wide_from.error());
    auto wide_to = wide_path(to);
    if (!wide_to) return tl::unexpected(wide_to.error());
    // ReplaceFileW keeps the replaced file's ACL, attributes and creation time, which a rename
    // would drop; it needs a file to replace. Merge errors (an ACL that cannot be copied) do not
    // stop the save. A folder is left to MoveFileExW, which refuses it (not every ReplaceFileW
    // does).
    DWORD attributes = ::GetFileAttributesW(wide_to->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // The attributes are set beforehand as well, for implementations that do not merge them
      // (wine's). Best effort: the save does not fail for a lost hidden flag.
      constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      if (attributes & kKept) ::SetFileAttributesW(wide_from->c_str(), attributes & kKept);
      if (::ReplaceFileW(wide_to->c_str(), wide_from->c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return {};
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_NOT_FOUND)  // else removed meanwhile: a plain rename then
        return tl::unexpected(IoError::os(static_cast<int>(error)));
    }
    return move_over(from, to);
  }

  // What ReplaceFileW's documentation says each failure leaves, without a backup name.
  RenameFailure rename_failure(const IoError& error) override {
    if (!error.os_code) return RenameFailure::Refused;
    switch (*error.os_code) {
      // Another program holds the file or the replacement for a moment (a scanner, an indexer,
      // a backup): both files are as they were.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_UNABLE_TO_REMOVE_REPLACED: return RenameFailure::Busy;
      // 1176: the replaced file no longer exists, the replacement keeps its own name. 1177: the
      // replacement keeps its name, the replaced file is still there under another one. Either
      // way the file's name may be free and the replacement is whole.
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: return RenameFailure::NotMovedIn;
      default: return RenameFailure::Refused;
    }
  }

  tl::expected<void, IoError> move_over(const std::string& from, const std::string& to) override {
    auto wide_from = wide_path(from);
    if (!wide_from) return tl::unexpected(wide_from.error());
    auto wide_to = wide_path(to);
    if (!wide_to) return tl::unexpected(wide_to.error());
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return os_failure();
    return {};
  }

  tl::expected<void, IoError> remove_file(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return tl::unexpected(wide.error());
    if (!::DeleteFileW(wide->c_str())) return os_failure();
    return {};
  }

  tl::expected<void, IoError> create_directories(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return tl::unexpected(wide.error());
    // Walk up until a folder can be made or exists, then make the rest on the way down. Roots
    // ("C:\", "\\?\C:\", "\\server\share") are never made, they are found to exist.
    std::vector<std::wstring> missing;
    std::wstring current = *wide;
    for (;;) {
      if (current.empty()) return tl::unexpected(IoError::custom("failed to create whole tree"));
      if (::CreateDirectoryW(current.c_str(), nullptr)) break;
      DWORD error = ::GetLastError();
      if (error != ERROR_PATH_NOT_FOUND) {
        if (is_directory(current)) break;
        return tl::unexpected(IoError::os(error));
      }
      missing.push_back(current);
      current = parent_of(current);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!::CreateDirectoryW(it->c_str(), nullptr)) {
        DWORD error = ::GetLastError();
        if (!is_directory(*it)) return tl::unexpected(IoError::os(error));
      }
    }
    return {};
  }

  tl::expected<std::vector<std::string>, IoError> list_directory(const std::string& path) override {
    auto wide = wide_path(join_path(path, "*"));
    if (!wide) return tl::unexpected(wide.error());
    WIN32_FIND_DATAW data{};
    win::UniqueFind find(::FindFirstFileW(wide->c_str(), &data));
    if (!find) return os_failure();
    std::vector<std::string> names;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
      std::wstring_view name(data.cFileName);
      if (name != L"." && name != L"..") names.push_back(utf16_to_utf8_lossy(name));
      if (!::FindNextFileW(find.get(), &data)) {
        error = ::GetLastError();
        break;
      }
    }
    if (error != ERROR_NO_MORE_FILES) return tl::unexpected(IoError::os(error));
    return names;
  }

  tl::expected<std::unique_ptr<AppendFile>, IoError> open_append(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return tl::unexpected(wide.error());
    // FILE_APPEND_DATA alone makes every write land at the end; the sharing lets readers follow
    // the log while it is written.
    HANDLE h = ::CreateFileW(wide->c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return os_failure();
    return std::make_unique<WinAppendFile>(h);
  }

  std::optional<std::string> canonical_path(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::nullopt;
    // Access 0 with backup semantics opens files and folders alike, only to ask for the name.
    win::UniqueHandle<> file(
        ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return std::nullopt;
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = ::GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return std::nullopt;
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n);  // n counts the terminator when the buffer was too small
    }
    return from_wide(buf);
  }
};

}  // namespace

FacilitySlot<FileSystem>& file_system() {
  static auto* const slot = new FacilitySlot<FileSystem>(*new WinFileSystem());
  return *slot;
}

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

uint64_t current_process_id() { return ::GetCurrentProcessId(); }

void write_standard_error(std::string_view bytes) {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // a GUI process has no console
  (void)write_all(h, bytes);
}

}  // namespace platform
