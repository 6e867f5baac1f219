#pragma once
// Pipe instances made as Windows documents FILE_FLAG_FIRST_PIPE_INSTANCE: with the flag, the call
// fails with ERROR_ACCESS_DENIED while any instance of the name exists, whoever made it. Wine
// lets such a call pass. Installed for the lifetime of the object.

#include <windows.h>

#include "platform/local_socket.hpp"

namespace platform::testing {

inline void* strict_create_named_pipe(const wchar_t* name, unsigned long open_mode,
                                      unsigned long pipe_mode, unsigned long max_instances,
                                      unsigned long out_bytes, unsigned long in_bytes,
                                      unsigned long timeout_ms, void* security_attributes) {
  if (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) {
    // A wait finds an instance, listening or busy, without connecting to it.
    if (::WaitNamedPipeW(name, 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  return ::CreateNamedPipeW(name, open_mode, pipe_mode, max_instances, out_bytes, in_bytes,
                            timeout_ms, static_cast<SECURITY_ATTRIBUTES*>(security_attributes));
}

class StrictNamedPipes {
 public:
  StrictNamedPipes() { set_pipe_instance_call(&strict_create_named_pipe); }
  ~StrictNamedPipes() { set_pipe_instance_call(nullptr); }
  StrictNamedPipes(const StrictNamedPipes&) = delete;
  StrictNamedPipes& operator=(const StrictNamedPipes&) = delete;
};

}  // namespace platform::testing
