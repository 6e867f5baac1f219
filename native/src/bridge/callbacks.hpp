#pragma once
// Output of UI-side callbacks, delivered by the exported entry and taken by call id.

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "bridge/buffer.hpp"

namespace skyloom::bridge {

// Waits for output of UI-side callbacks, by call id. No call of this API registers one, so every
// delivery finds nothing and frees its buffer.
class CallbackRegistry {
 public:
  using Waiter = std::function<void(ArgBuffer)>;
  // The waiter registered under the id, removed; empty when there is none.
  Waiter take(int32_t call_id);

 private:
  std::mutex mutex_;  // guards pending_
  std::unordered_map<int32_t, Waiter> pending_;
};

}  // namespace skyloom::bridge
