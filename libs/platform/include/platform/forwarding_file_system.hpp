#pragma once
// A file system that passes every call to another one, for fakes that change one call (a disk
// that fails the rename, say) and leave the rest real.

#include "platform/files.hpp"

namespace platform {

class ForwardingFileSystem : public FileSystem {
 public:
  // Borrows `inner`, by default the system's file system as installed when this is made.
  explicit ForwardingFileSystem(FileSystem& inner = file_system().get()) : inner_(inner) {}

  tl::expected<FileInfo, IoError> metadata(const std::string& p) override {
    return inner_.metadata(p);
  }
  bool is_not_found(const IoError& e) override { return inner_.is_not_found(e); }
  bool is_already_exists(const IoError& e) override { return inner_.is_already_exists(e); }
  bool is_permission_denied(const IoError& e) override { return inner_.is_permission_denied(e); }
  tl::expected<std::string, IoError> read_file(const std::string& p) override {
    return inner_.read_file(p);
  }
  tl::expected<void, WriteError> write_new_file(const std::string& p, std::string_view b) override {
    return inner_.write_new_file(p, b);
  }
  tl::expected<void, WriteError> write_in_place(const std::string& p, std::string_view b) override {
    return inner_.write_in_place(p, b);
  }
  tl::expected<void, IoError> rename_over(const std::string& from, const std::string& to) override {
    return inner_.rename_over(from, to);
  }
  RenameFailure rename_failure(const IoError& e) override { return inner_.rename_failure(e); }
  tl::expected<void, IoError> move_over(const std::string& from, const std::string& to) override {
    return inner_.move_over(from, to);
  }
  tl::expected<void, IoError> remove_file(const std::string& p) override {
    return inner_.remove_file(p);
  }
  tl::expected<void, IoError> create_directories(const std::string& p) override {
    return inner_.create_directories(p);
  }
  tl::expected<std::vector<std::string>, IoError> list_directory(const std::string& p) override {
    return inner_.list_directory(p);
  }
  tl::expected<std::unique_ptr<AppendFile>, IoError> open_append(const std::string& p) override {
    return inner_.open_append(p);
  }
  std::optional<std::string> canonical_path(const std::string& p) override {
    return inner_.canonical_path(p);
  }

 protected:
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace platform
