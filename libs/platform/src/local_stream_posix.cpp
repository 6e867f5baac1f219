#include "platform/local_stream.hpp"

#include "platform/socket_folder.hpp"

namespace platform {

tl::expected<LocalStream, IoError> connect_local_stream(const asio::any_io_executor& executor,
                                                        std::string_view name) {
  std::string path = local_socket_path(name);
  if (path.find('\0') != std::string::npos)
    return tl::unexpected(IoError::custom("file name contained an unexpected NUL byte"));
  LocalStream stream(executor);
  asio::error_code error;
  // A Unix-domain connect completes or fails at once; there is nothing to await.
  stream.connect(asio::local::stream_protocol::endpoint(path), error);
  if (error) return tl::unexpected(IoError::os(error.value()));
  return stream;
}

}  // namespace platform
