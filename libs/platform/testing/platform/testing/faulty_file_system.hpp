#pragma once
// A file system that fails chosen operations with a chosen OS error and is real otherwise, as a
// full disk, a process out of descriptors or a scanner holding a file would. Installed as the
// process-wide file system while alive.

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/forwarding_file_system.hpp"

namespace platform::testing_support {

enum class FaultAt {
  Metadata,  // examining the path
  Read,      // opening or reading a file
  Create,    // creating the temporary file (nothing is made)
  MidWrite,  // writing, after part of the bytes landed
  Flush,     // flushing, after all bytes were written
  Rename,    // renaming the temporary file over the file (what it leaves: see the constructor)
  Move,      // the plain move that finishes a rename which took the file away
  InPlace,   // opening the file itself to write it in place (nothing is changed)
};

class FaultyFileSystem final : public ForwardingFileSystem {
 public:
  // Fails `times` calls at `at` (a negative count: every call) on paths whose file name starts
  // with `name_prefix`, with OS error `code`. The code means the same on either system: EACCES
  // and EPERM are a refused access, and a failed rename leaves what `rename_leaves` says (for
  // NotMovedIn, the file is deleted first, as a replace that fails half way leaves it).
  FaultyFileSystem(FaultAt at, int code, int times, std::string name_prefix,
                   RenameFailure rename_leaves = RenameFailure::Refused)
      : at_(at),
        code_(code),
        left_(times),
        prefix_(std::move(name_prefix)),
        rename_leaves_(rename_leaves) {
    file_system().install(this);
  }
  ~FaultyFileSystem() override { file_system().install(nullptr); }
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  int injected() const { return injected_.load(); }

  tl::expected<FileInfo, IoError> metadata(const std::string& p) override {
    if (hit(FaultAt::Metadata, p)) return fault();
    return inner().metadata(p);
  }
  tl::expected<std::string, IoError> read_file(const std::string& p) override {
    if (hit(FaultAt::Read, p)) return fault();
    return inner().read_file(p);
  }
  bool is_permission_denied(const IoError& e) override {
    if (is_fault(e)) return code_ == EACCES || code_ == EPERM;
    return inner().is_permission_denied(e);
  }
  tl::expected<void, WriteError> write_new_file(const std::string& p, std::string_view b) override {
    if (hit(FaultAt::Create, p)) return fault_at(WriteError::Step::Open);
    if (hit(FaultAt::MidWrite, p)) {
      // The half-written file exists on the disk until the writer gives up and removes it, as
      // the real write_new_file does.
      if (inner().write_new_file(p, b.substr(0, b.size() / 2))) (void)inner().remove_file(p);
      return fault_at(WriteError::Step::Write);
    }
    if (hit(FaultAt::Flush, p)) {
      if (inner().write_new_file(p, b)) (void)inner().remove_file(p);
      return fault_at(WriteError::Step::Write);
    }
    return inner().write_new_file(p, b);
  }
  tl::expected<void, WriteError> write_in_place(const std::string& p, std::string_view b) override {
    if (hit(FaultAt::InPlace, p)) return fault_at(WriteError::Step::Open);
    if (hit(FaultAt::MidWrite, p)) {
      (void)inner().write_in_place(p, b.substr(0, b.size() / 2));
      return fault_at(WriteError::Step::Write);
    }
    return inner().write_in_place(p, b);
  }
  tl::expected<void, IoError> rename_over(const std::string& from, const std::string& to) override {
    if (hit(FaultAt::Rename, to)) {
      if (rename_leaves_ == RenameFailure::NotMovedIn) (void)inner().remove_file(to);
      return fault();
    }
    return inner().rename_over(from, to);
  }
  RenameFailure rename_failure(const IoError& e) override {
    if (is_fault(e) && at_ == FaultAt::Rename) return rename_leaves_;
    return inner().rename_failure(e);
  }
  tl::expected<void, IoError> move_over(const std::string& from, const std::string& to) override {
    if (hit(FaultAt::Move, to)) return fault();
    return inner().move_over(from, to);
  }

 private:
  bool hit(FaultAt at, const std::string& path) {
    if (at != at_ || path_file_name(path).substr(0, prefix_.size()) != prefix_) return false;
    if (left_ == 0) return false;
    if (left_ > 0) --left_;
    ++injected_;
    return true;
  }
  tl::unexpected<IoError> fault() const { return tl::unexpected(IoError::os(code_)); }
  tl::unexpected<WriteError> fault_at(WriteError::Step step) const {
    return tl::unexpected(WriteError{step, IoError::os(code_)});
  }
  // One of ours (or the same code from the disk, which tests do not mix).
  bool is_fault(const IoError& e) const { return injected_ > 0 && e.os_code == code_; }

  FaultAt at_;
  int code_;
  std::atomic<int> left_;
  std::string prefix_;
  RenameFailure rename_leaves_;
  std::atomic<int> injected_{0};
};

}  // namespace platform::testing_support
