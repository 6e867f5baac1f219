/*
 * Turns the handle arguments of one call into held locks. Both lock functions, one blocking and
 * one awaiting, order the plan first, so a conflict is thrown before any lock is taken. Each lock
 * is recorded as soon as it is obtained, so leaving early by an exception releases the earlier
 * ones.
 */
#include "bridge/lock_plan.hpp"

#include <algorithm>
#include <string>

#include "platform/error.hpp"

namespace skyloom::bridge {

void order_lock_plan(std::vector<LockRequest>& plan) {
  std::stable_sort(plan.begin(), plan.end(), [](const LockRequest& a, const LockRequest& b) {
    return a.cell->lock_order() < b.cell->lock_order();
  });
  // After the sort equal orders lie side by side, so each run is one object. Orders 3, 5, 5 with a
  // write on either 5 throw; two reads of 5 pass.
  for (size_t start = 0; start < plan.size();) {
    size_t end = start + 1;
    bool exclusive = plan[start].exclusive;
    while (end < plan.size() && plan[end].cell->lock_order() == plan[start].cell->lock_order())
      exclusive |= plan[end++].exclusive;
    if (end - start > 1 && exclusive) throw platform::Panic(std::string(kLockConflictText));
    start = end;
  }
}

void HeldLocks::release() noexcept {
  while (!held_.empty()) {
    // Copied out, since pop_back destroys the entry.
    auto [lock, exclusive] = held_.back();
    held_.pop_back();
    if (exclusive)
      lock->unlock();
    else
      lock->unlock_shared();
  }
}

HeldLocks lock_blocking(std::vector<LockRequest> plan) {
  order_lock_plan(plan);
  HeldLocks held;
  held.reserve(plan.size());  // no allocation between taking a lock and recording it
  for (const LockRequest& r : plan) {
    FairRwLock& lock = r.cell->lock();
    if (r.exclusive)
      lock.lock();
    else
      lock.lock_shared();
    held.add(lock, r.exclusive);
  }
  return held;
}

asio::awaitable<HeldLocks> lock_awaiting(std::vector<LockRequest> plan) {
  order_lock_plan(plan);
  HeldLocks held;
  held.reserve(plan.size());  // no allocation between taking a lock and recording it
  for (const LockRequest& r : plan) {
    FairRwLock& lock = r.cell->lock();
    if (r.exclusive)
      co_await lock.async_lock(asio::use_awaitable);
    else
      co_await lock.async_lock_shared(asio::use_awaitable);
    held.add(lock, r.exclusive);
  }
  co_return held;
}

}  // namespace skyloom::bridge
