/*
 * Turns an Asio error into text, with system codes worded by the platform.
 */
#include "platform/local_stream.hpp"

#include "platform/os_error.hpp"

namespace platform {

std::string io_error_text(const asio::error_code& error) {
  if (error.category() == asio::system_category()) return os_error_text(error.value());
  return error.message();
}

}  // namespace platform
