#pragma once
// The locks of one call's objects, taken in ascending creation order of their cells: the one
// global order of every call that takes several, so calls never deadlock against each other.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "bridge/opaque.hpp"

namespace skyloom::bridge {

inline constexpr std::string_view kLockConflictText =
    "Cannot borrow an object mutably, and at the same time borrow again in another argument";

// One handle argument of a call: its cell, its position among the call's parameters, and
// whether the call writes to it.
struct LockRequest {
  OpaqueCellBase* cell;
  size_t index;
  bool exclusive;
};

// Sorts the plan by lock order (stably: parameter order among equal ones) and fails with the
// conflict text when one object is named twice with a write among its entries.
void order_lock_plan(std::vector<LockRequest>& plan);

// Locks taken by a plan; released in reverse order by release() or when it goes.
class HeldLocks {
 public:
  HeldLocks() = default;
  HeldLocks(HeldLocks&& o) noexcept : held_(std::move(o.held_)) {}
  HeldLocks& operator=(HeldLocks&& o) noexcept {
    if (this != &o) {
      release();
      held_ = std::move(o.held_);
    }
    return *this;
  }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;
  ~HeldLocks() { release(); }

  void reserve(size_t n) { held_.reserve(n); }
  void add(FairRwLock& lock, bool exclusive) { held_.emplace_back(&lock, exclusive); }
  void release() noexcept;

 private:
  std::vector<std::pair<FairRwLock*, bool>> held_;
};

// For a pool thread: blocks while it waits its turn at each lock.
HeldLocks lock_blocking(std::vector<LockRequest> plan);

// For an async task: awaits each lock without blocking the runtime thread.
asio::awaitable<HeldLocks> lock_awaiting(std::vector<LockRequest> plan);

}  // namespace skyloom::bridge
