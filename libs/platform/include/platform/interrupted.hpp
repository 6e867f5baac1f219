#pragma once
// System calls that a signal may interrupt before they did anything (EINTR): the one place that
// runs them again.

#include <cerrno>

namespace platform {

// Calls `call` until it returns something other than -1 with errno EINTR, and returns that.
// Never for close(): Linux releases the descriptor even when close() is interrupted.
template <class Call>
auto retry_on_interrupt(Call&& call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace platform
