#pragma once
// The hand-offs between tasks and threads: a bounded channel, whose senders await room while it
// is full, and a one-shot reply. Both are thread-safe; an awaiting side never blocks its thread,
// and its completion runs on the executor of the task that waits, never inside the other side's
// call.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace platform {

namespace detail {

// Hands the values to the handler on its own executor.
template <class Handler, class... Args>
void post_result(Handler&& handler, Args... args) {
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor, [h = std::move(handler), ... a = std::move(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

// A waiting task's completion handler with its type erased. complete() hands the values to the
// handler's own executor and deletes this; destroying it uncompleted destroys the handler.
template <class... Args>
struct Completion {
  virtual void complete(Args... args) = 0;
  virtual ~Completion() = default;
};

template <class Handler, class... Args>
class PostedCompletion final : public Completion<Args...> {
 public:
  explicit PostedCompletion(Handler&& handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))),
        handler_(std::move(handler)) {}

  void complete(Args... args) override {
    auto work = std::move(work_);
    Handler handler = std::move(handler_);
    delete this;
    try {
      auto executor = work.get_executor();
      // The guard goes with the handler, so this thread never touches the executor again once
      // the handler may have run there.
      asio::post(executor, [w = std::move(work), h = std::move(handler),
                            ... a = std::move(args)]() mutable { std::move(h)(std::move(a)...); });
    } catch (...) {
      // Out of memory while handing the result over: the waiting task cannot be resumed and is
      // dropped, which is better than ending the process from the other side of the channel.
    }
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  Handler handler_;
};

template <class... Args, class Handler>
std::unique_ptr<Completion<Args...>> erase(Handler&& handler) {
  return std::make_unique<PostedCompletion<std::decay_t<Handler>, Args...>>(
      std::forward<Handler>(handler));
}

template <class... Args>
void complete(std::unique_ptr<Completion<Args...>> c, Args... args) {
  c.release()->complete(std::move(args)...);
}

}  // namespace detail

// Calls a receiver's wake-up from any thread: how a loop that waits for several things at once
// learns that one of them is ready. Does nothing until the receiver sets its function.
class Waker {
 public:
  void set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }
  void operator()() const {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      wake = wake_;
    }
    if (wake) wake();  // outside the lock: the wake-up may set or clear the function
  }

 private:
  mutable std::mutex mutex_;  // guards wake_
  std::function<void()> wake_;
};

// A bounded multi-producer, single-consumer channel. The receiver either awaits the next item
// (receive) or takes what is queued when its waker says so (try_receive), never both at once.
// A sent item is in the channel until the receiver takes it, so a receiver that takes items only
// when it is ready for them loses none.
template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Completes with true once the item is in the channel (or handed to the waiting receiver),
  // false when the channel is closed; the item of a failed send is destroyed.
  template <class Token>
  auto async_send(T item, Token&& token) {
    return asio::async_initiate<Token, void(bool)>(
        [this](auto handler, T item) { start_send(std::move(handler), std::move(item)); }, token,
        std::move(item));
  }
  // Takes the item from a named value: no temporary in the caller's co_await expression.
  asio::awaitable<bool> send(T&& item) { return async_send(std::move(item), asio::use_awaitable); }

  // Completes with the next item, or none once the channel is closed and nothing is queued.
  template <class Token>
  auto async_receive(Token&& token) {
    return asio::async_initiate<Token, void(std::optional<T>)>(
        [this](auto handler) { start_receive(std::move(handler)); }, token);
  }
  asio::awaitable<std::optional<T>> receive() { return async_receive(asio::use_awaitable); }

  // The next queued item, without waiting; none when nothing is queued.
  std::optional<T> try_receive() {
    std::optional<T> item;
    std::unique_ptr<detail::Completion<bool>> admitted;
    {
      std::lock_guard lock(mutex_);
      take_locked(item, admitted);
    }
    if (admitted) detail::complete(std::move(admitted), true);
    return item;
  }

  // Sending ends: waiting senders complete with false and later sends fail at once. What is
  // queued can still be taken; after it the receiver sees none. Any side, any time.
  void close() { shut(false); }
  // The receiving side goes away: close(), and what is queued is destroyed too.
  void close_and_clear() { shut(true); }

  // Called from any thread, outside the channel's lock, after a send has queued its item and
  // after the channel has closed; not for an item handed to a waiting receive().
  Waker& waker() { return waker_; }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  size_t waiting_senders() const {
    std::lock_guard lock(mutex_);
    return blocked_.size();
  }

 private:
  struct Blocked {
    T item;
    std::unique_ptr<detail::Completion<bool>> done;
  };

  // An item that finds room costs no allocation of ours: only a sender that must wait has its
  // handler stored.
  template <class Handler>
  void start_send(Handler&& handler, T item) {
    std::unique_ptr<detail::Completion<std::optional<T>>> receiver;
    bool queued = false;
    {
      std::unique_lock lock(mutex_);
      if (closed_) {
        lock.unlock();
        T dropped = std::move(item);
        (void)dropped;
        detail::post_result(std::move(handler), false);
        return;
      }
      if (receiver_) {
        receiver = std::move(receiver_);
      } else if (items_.size() < capacity_) {
        items_.push_back(std::move(item));
        queued = true;
      } else {
        blocked_.push_back(Blocked{std::move(item), detail::erase<bool>(std::move(handler))});
        return;
      }
    }
    if (receiver) detail::complete(std::move(receiver), std::optional<T>(std::move(item)));
    if (queued) waker_();
    detail::post_result(std::move(handler), true);
  }

  template <class Handler>
  void start_receive(Handler&& handler) {
    std::optional<T> item;
    std::unique_ptr<detail::Completion<bool>> admitted;
    {
      std::lock_guard lock(mutex_);
      if (!take_locked(item, admitted) && !closed_) {
        receiver_ = detail::erase<std::optional<T>>(std::move(handler));
        return;
      }
    }
    detail::post_result(std::move(handler), std::move(item));
    if (admitted) detail::complete(std::move(admitted), true);
  }

  // Under the lock: moves the first item out and lets the first waiting sender into its room.
  bool take_locked(std::optional<T>& item, std::unique_ptr<detail::Completion<bool>>& admitted) {
    if (items_.empty()) return false;
    item.emplace(std::move(items_.front()));
    items_.pop_front();
    if (!blocked_.empty()) {
      items_.push_back(std::move(blocked_.front().item));
      admitted = std::move(blocked_.front().done);
      blocked_.pop_front();
    }
    return true;
  }

  void shut(bool clear) {
    std::deque<T> items;
    std::deque<Blocked> blocked;
    std::unique_ptr<detail::Completion<std::optional<T>>> receiver;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (clear) items.swap(items_);
      blocked.swap(blocked_);
      receiver = std::move(receiver_);  // only set while nothing is queued
    }
    items.clear();  // outside the lock: destroying an item may close its reply
    for (Blocked& b : blocked) {
      T dropped = std::move(b.item);
      (void)dropped;
      detail::complete(std::move(b.done), false);
    }
    if (receiver) detail::complete(std::move(receiver), std::optional<T>());
    waker_();
  }

  const size_t capacity_;
  mutable std::mutex mutex_;  // guards everything below but the waker
  std::deque<T> items_;
  std::deque<Blocked> blocked_;  // senders waiting for room, in arrival order
  std::unique_ptr<detail::Completion<std::optional<T>>> receiver_;
  bool closed_ = false;
  Waker waker_;
};

template <class T>
class OneshotReceiver;

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;  // guards the rest
  std::optional<T> value;
  bool done = false;  // a value was sent, or the sender went without sending
  std::unique_ptr<Completion<std::optional<T>>> waiter;

  void finish(std::optional<T> v) {
    std::unique_ptr<Completion<std::optional<T>>> w;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      if (waiter)
        w = std::move(waiter);
      else
        value = std::move(v);
    }
    if (w) complete(std::move(w), std::move(v));
  }
};
}  // namespace detail

// The sending half of a one-shot reply. Sends at most once; going away without sending closes
// the channel, and the receiver sees none.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  void send(T value) {
    if (auto state = std::move(state_)) state->finish(std::move(value));
  }

 private:
  void close() {
    if (auto state = std::move(state_)) state->finish(std::nullopt);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  // Completes with the value, or none when the sender went without sending.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::optional<T>)>(
        [this](auto handler) {
          auto c = detail::erase<std::optional<T>>(std::move(handler));
          std::optional<T> value;
          {
            std::lock_guard lock(state_->mutex);
            if (!state_->done) {
              state_->waiter = std::move(c);
              return;
            }
            value = std::move(state_->value);
          }
          detail::complete(std::move(c), std::move(value));
        },
        token);
  }
  asio::awaitable<std::optional<T>> wait() { return async_wait(asio::use_awaitable); }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace platform
