/*
 * Treats the lock as a pool of permits: a reader takes one, a writer all of them. Requests that
 * cannot be met at once join one linked queue, and release() hands permits to its head, so a woken
 * waiter already owns its share.
 */
#include "bridge/fair_lock.hpp"

namespace skyloom::bridge {

void FairRwLock::acquire_blocking(uint32_t permits) {
  // Waits on its own condition variable under mutex_, so the granter never touches it once
  // the mutex is released.
  struct Blocking final : Waiter {
    bool wake_under_lock() override {
      granted = true;
      woken.notify_one();
      return true;
    }
    void complete() override {}
    std::condition_variable woken;
    bool granted = false;
  } waiter;
  waiter.permits = permits;
  std::unique_lock lock(mutex_);
  // A non-empty queue blocks newcomers even when permits are free; otherwise a stream of readers
  // could starve a queued writer.
  if (head_ == nullptr && available_ >= permits) {
    available_ -= permits;
    return;
  }
  if (tail_)
    tail_->next = &waiter;
  else
    head_ = &waiter;
  tail_ = &waiter;
  ++count_;
  waiter.woken.wait(lock, [&] { return waiter.granted; });
}

bool FairRwLock::try_acquire_or_enqueue(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  if (head_ == nullptr && available_ >= waiter->permits) {
    available_ -= waiter->permits;
    return true;
  }
  if (tail_)
    tail_->next = waiter;
  else
    head_ = waiter;
  tail_ = waiter;
  ++count_;
  return false;
}

void FairRwLock::release(uint32_t permits) {
  Waiter* granted = nullptr;  // async waiters to complete once the mutex is free
  Waiter* granted_tail = nullptr;
  {
    std::lock_guard lock(mutex_);
    available_ += permits;
    // Stops at the first waiter that does not fit, even if later ones would. With reader, reader,
    // writer queued, a leaving writer admits both readers and the third waits for them.
    while (head_ && available_ >= head_->permits) {
      Waiter* w = head_;
      head_ = w->next;
      if (!head_) tail_ = nullptr;
      --count_;
      available_ -= w->permits;
      w->next = nullptr;
      if (!w->wake_under_lock()) {
        if (granted_tail)
          granted_tail->next = w;
        else
          granted = w;
        granted_tail = w;
      }
    }
  }
  while (granted) {
    // Read first, because complete() deletes the waiter.
    Waiter* next = granted->next;
    granted->complete();
    granted = next;
  }
}

uint32_t FairRwLock::readers() const {
  std::lock_guard lock(mutex_);
  uint32_t held = kMaxReaders - available_;
  // A writer holds every permit, which must not count as readers.
  return held == kMaxReaders ? 0 : held;
}

bool FairRwLock::write_locked() const {
  std::lock_guard lock(mutex_);
  return available_ == 0;
}

size_t FairRwLock::waiting() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace skyloom::bridge
