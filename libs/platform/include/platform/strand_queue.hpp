#pragma once
// A queue that any thread feeds and one coroutine drains on a strand: how an OS callback hands
// its news to a task without waiting for it.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace platform {

// Shared, because the wake-ups posted to the strand may outlive the owner of the queue.
template <class T>
class StrandQueue : public std::enable_shared_from_this<StrandQueue<T>> {
 public:
  static std::shared_ptr<StrandQueue> create(asio::any_io_executor strand) {
    return std::shared_ptr<StrandQueue>(new StrandQueue(std::move(strand)));
  }

  // Any thread; never waits for the reader.
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (ended_ || cancelled_) return;
      items_.push_back(std::move(item));
    }
    wake();
  }
  // Any thread: the reader gets what was pushed before, then none.
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake();
  }

  // On the strand, one reader at a time: the next item, or none once ended or cancelled.
  asio::awaitable<std::optional<T>> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (cancelled_) co_return std::nullopt;
        if (!items_.empty()) {
          T item = std::move(items_.front());
          items_.pop_front();
          co_return item;
        }
        if (ended_) co_return std::nullopt;
      }
      timer_.expires_at(asio::steady_timer::time_point::max());
      co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }
  // On the strand: a waiting or later next() answers none; later pushes are dropped.
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      items_.clear();
    }
    timer_.cancel();
  }

 private:
  explicit StrandQueue(asio::any_io_executor strand) : strand_(strand), timer_(strand) {}

  // The timer belongs to the strand, and the reader looks at the queue before every wait, so a
  // wake-up that finds no wait pending loses nothing.
  void wake() {
    asio::post(strand_, [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->timer_.cancel();
    });
  }

  asio::any_io_executor strand_;
  asio::steady_timer timer_;  // the reader waits on it
  std::mutex mutex_;          // guards items_, ended_, cancelled_
  std::deque<T> items_;
  bool ended_ = false;
  bool cancelled_ = false;
};

}  // namespace platform
