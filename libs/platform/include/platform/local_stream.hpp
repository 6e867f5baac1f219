#pragma once
// A client's byte stream to a local socket of this user, opened by name: on Windows the named
// pipe "\\.\pipe\<name>" opened for overlapped I/O in byte read mode, elsewhere the Unix-domain
// stream socket <name> in the socket folder (socket_folder.hpp). Both are Asio streams
// (async_read_some, async_write_some, close) on the executor they were opened with.

#include <chrono>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/error_code.hpp>
#include <tl/expected.hpp>

#if defined(_WIN32)
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

#include "platform/files.hpp"

namespace platform {

#if defined(_WIN32)
using LocalStream = asio::windows::stream_handle;
#else
using LocalStream = asio::local::stream_protocol::socket;
#endif

// Opens the stream without waiting for the peer to accept. When every instance of the pipe (the
// socket's backlog) is taken, it waits for a free one, at most `busy_wait` in all, and then fails
// with the system's "busy". Elsewhere the socket folder must pass check_socket_folder and the
// peer must run as this user (SO_PEERCRED); the socket is not inherited by launched programs.
// Fails with the system's error, e.g. "not found" when nobody listens under the name. Blocks the
// calling thread while it waits.
[[nodiscard]] tl::expected<LocalStream, IoError> connect_local_stream(
    const asio::any_io_executor& executor, std::string_view name,
    std::chrono::milliseconds busy_wait);

// The text of a failed stream operation: "<system message> (os error N)" for a system error,
// Asio's own message (e.g. "End of file") otherwise.
std::string io_error_text(const asio::error_code& error);

}  // namespace platform
