#pragma once
// Runs one awaitable on a test's own runtime until it has its result; the runtime's other tasks
// stay and run meanwhile.

#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace vdisplay::testing_support {

template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> call) {
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(call)); },
      asio::detached);
  while (!out) io.run_one();
  return std::move(*out);
}

}  // namespace vdisplay::testing_support
