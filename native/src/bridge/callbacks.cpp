/*
 * Hands each waiter out at most once: it is moved out and erased under the lock.
 */
#include "bridge/callbacks.hpp"

namespace skyloom::bridge {

CallbackRegistry::Waiter CallbackRegistry::take(int32_t call_id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(call_id);
  if (it == pending_.end()) return {};
  Waiter waiter = std::move(it->second);
  pending_.erase(it);
  return waiter;
}

}  // namespace skyloom::bridge
