#pragma once
// A mutex around a value that remembers a holder failing abnormally: a guard destroyed while an
// exception unwinds through it marks the mutex poisoned, and every later lock is refused, since
// the value may have been left half changed.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace skyloom::api {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          lock_(std::move(o.lock_)),
          exceptions_(o.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // More exceptions in flight than when the lock was taken: this holder is unwinding.
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the mutex; none (and the mutex released again) when it is poisoned.
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::nullopt;
    return Guard(*this, std::move(lock));
  }

  // The value whether poisoned or not, for the owner's teardown, when nobody else can hold it.
  T& value_at_teardown() { return value_; }

 private:
  std::mutex mutex_;  // guards value_ and poisoned_
  bool poisoned_ = false;
  T value_{};
};

}  // namespace skyloom::api
