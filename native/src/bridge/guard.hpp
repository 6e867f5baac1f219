#pragma once
// The catcher around entry points, thread entries and OS callbacks: nothing thrown gets past it.

#include <exception>
#include <string_view>

#include "bridge/post.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"

namespace skyloom::bridge {

// A failure outside every call's own catcher: an error record when the log takes it, else a line
// on standard output.
void report_uncaught(std::string_view where, std::exception_ptr failure) noexcept;

template <class F>
void guarded(std::string_view where, F&& f) noexcept {
  try {
    f();
  } catch (...) {
    report_uncaught(where, std::current_exception());
  }
}

}  // namespace skyloom::bridge
