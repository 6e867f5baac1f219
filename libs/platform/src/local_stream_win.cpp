#include "platform/local_stream.hpp"

#include <algorithm>

#include "platform/socket_folder.hpp"
#include "win/win32.hpp"

namespace platform {
namespace {

// Identification only: the server may learn who we are but cannot act as us. The pipe stays in
// byte read mode; message boundaries are the protocol's business.
HANDLE open_pipe(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                       nullptr);
}

// Opens the pipe; while every instance is taken, waits for one to be free until the deadline.
// A free instance may go to another client first, so the open is tried again after each wait.
tl::expected<win::UniqueHandle<>, IoError> open_pipe_waiting(
    const std::wstring& path, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    HANDLE pipe = open_pipe(path);
    if (pipe != INVALID_HANDLE_VALUE) return win::UniqueHandle<>(pipe);
    DWORD error = ::GetLastError();  // read first: the clock below may reset it
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (error != ERROR_PIPE_BUSY || left.count() <= 0)
      return tl::unexpected(IoError::os(static_cast<int>(error)));
    // A time-out of 0 would mean the server's default, so at least 1 ms. A failed wait (the time
    // ran out, or the pipe is gone) leaves one last open to tell which.
    DWORD wait = static_cast<DWORD>(std::clamp<int64_t>(left.count(), 1, MAXDWORD - 1));
    if (!::WaitNamedPipeW(path.c_str(), wait)) deadline = std::chrono::steady_clock::now();
  }
}

}  // namespace

tl::expected<LocalStream, IoError> connect_local_stream(const asio::any_io_executor& executor,
                                                        std::string_view name,
                                                        std::chrono::milliseconds busy_wait) {
  std::optional<std::wstring> path = to_wide(local_socket_path(name));
  if (!path || path->find(L'\0') != std::wstring::npos)
    return tl::unexpected(IoError::custom("invalid pipe name"));
  auto owned = open_pipe_waiting(*path, std::chrono::steady_clock::now() + busy_wait);
  if (!owned) return tl::unexpected(owned.error());
  LocalStream stream(executor);
  asio::error_code error;
  stream.assign(owned->get(), error);  // binds the handle to the executor's completion port
  if (error) return tl::unexpected(IoError::os(error.value()));
  owned->release();
  return stream;
}

}  // namespace platform
