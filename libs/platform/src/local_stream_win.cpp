#include "platform/local_stream.hpp"

#include "platform/socket_folder.hpp"
#include "win/win32.hpp"

namespace platform {

tl::expected<LocalStream, IoError> connect_local_stream(const asio::any_io_executor& executor,
                                                        std::string_view name) {
  std::optional<std::wstring> path = to_wide(local_socket_path(name));
  if (!path || path->find(L'\0') != std::wstring::npos)
    return tl::unexpected(IoError::custom("invalid pipe name"));
  // Identification only: the server may learn who we are but cannot act as us. The pipe stays in
  // byte read mode; message boundaries are the protocol's business.
  HANDLE pipe = ::CreateFileW(
      path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE)
    return tl::unexpected(IoError::os(static_cast<int>(::GetLastError())));
  win::UniqueHandle<> owned(pipe);
  LocalStream stream(executor);
  asio::error_code error;
  stream.assign(owned.get(), error);  // binds the handle to the executor's completion port
  if (error) return tl::unexpected(IoError::os(error.value()));
  owned.release();
  return stream;
}

}  // namespace platform
