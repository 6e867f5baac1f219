#pragma once
// The lock of an opaque object: a reader-writer lock with one first-come-first-served queue that
// blocking waiters (worker-pool threads) and awaiting waiters (async tasks) share. A waiting
// writer holds back every reader that arrives after it; at most kMaxReaders readers hold it at
// once. Blocking waits are for pool threads only; an async task awaits and never blocks its
// runtime thread.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

namespace skyloom::bridge {

class FairRwLock {
 public:
  static constexpr uint32_t kMaxReaders = 0x1FFFFFFF;

  FairRwLock() = default;
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  // Blocking: the calling thread waits its turn.
  void lock_shared() { acquire_blocking(1); }
  void lock() { acquire_blocking(kMaxReaders); }
  void unlock_shared() { release(1); }
  void unlock() { release(kMaxReaders); }

  // Awaiting: completes (signature void()) on the handler's executor once granted.
  template <class Token>
  auto async_lock_shared(Token&& token) {
    return async_acquire(1, std::forward<Token>(token));
  }
  template <class Token>
  auto async_lock(Token&& token) {
    return async_acquire(kMaxReaders, std::forward<Token>(token));
  }

  // For tests: readers holding the lock now, whether a writer holds it, waiters in the queue.
  uint32_t readers() const;
  bool write_locked() const;
  size_t waiting() const;

 private:
  // A queued request. Granted waiters are unlinked under mutex_; grant() runs after that.
  struct Waiter {
    uint32_t permits = 0;
    Waiter* next = nullptr;
    // Blocking waiters are woken under mutex_ (their stack frame may vanish right after it is
    // released); async waiters complete after it, and delete themselves.
    virtual bool wake_under_lock() = 0;
    virtual void complete() = 0;
    virtual ~Waiter() = default;
  };

  template <class Handler>
  struct AsyncWaiter final : Waiter {
    explicit AsyncWaiter(Handler&& h) : handler(std::move(h)) {}
    bool wake_under_lock() override { return false; }
    void complete() override {
      auto executor = asio::get_associated_executor(handler);
      Handler h = std::move(handler);
      delete this;
      try {
        asio::post(executor, std::move(h));
      } catch (...) {
        // Out of memory while handing the grant over: the waiting task can no longer be resumed
        // and is dropped, which is better than ending the process from a release.
      }
    }
    Handler handler;
  };

  template <class Token>
  auto async_acquire(uint32_t permits, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this, permits](auto handler) {
          using Handler = decltype(handler);
          auto* waiter = new AsyncWaiter<Handler>(std::move(handler));
          waiter->permits = permits;
          if (try_acquire_or_enqueue(waiter)) waiter->complete();
        },
        token);
  }

  void acquire_blocking(uint32_t permits);
  // True when granted at once; otherwise the waiter is queued and granted later.
  bool try_acquire_or_enqueue(Waiter* waiter);
  void release(uint32_t permits);

  mutable std::mutex mutex_;  // guards available_, head_, tail_, count_
  uint32_t available_ = kMaxReaders;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  size_t count_ = 0;
};

}  // namespace skyloom::bridge
