#pragma once
// The bridge's calls as one declarative table. A row names the function id, the call's name, its
// mode and the API function; decoding of the arguments (by parameter type), running the call on
// the worker pool, the async runtime or the caller's thread, and encoding of the outcome (by
// result type) are generated from it.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include "bridge/buffer.hpp"
#include "bridge/lock_plan.hpp"
#include "bridge/opaque.hpp"
#include "bridge/post.hpp"
#include "bridge/result.hpp"
#include "bridge/runtime.hpp"
#include "bridge/wire.hpp"
#include "skyloom_core.h"

namespace skyloom::bridge {

enum class CallMode { Pool, Async, Sync };

// Built for every call before anything else happens; travels with the call.
struct CallInfo {
  enum class Mode { Normal, Synchronous };
  std::optional<int64_t> port;
  std::string_view debug_name;
  Mode mode;
};

template <size_t N>
struct CallName {
  constexpr CallName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N] = {};
};

// One row. Fn is a plain function; for Async it returns asio::awaitable<R>.
template <int Id, CallName Name, CallMode Mode, auto Fn>
struct Call {
  static constexpr int kId = Id;
  static constexpr std::string_view kName = Name.view();
  static constexpr CallMode kMode = Mode;
  static constexpr auto kFn = Fn;
};

enum class LockMode { Read, Write };

// One row of a method of an opaque type T. Fn is a member function of T, or a plain function
// whose first parameter is the object (const T& for a read lock). The UI sends the object's
// handle first; the call holds the object's lock in the row's mode for the whole of Fn.
template <int Id, CallName Name, CallMode Mode, LockMode Lock, auto Fn>
struct Method {
  static constexpr int kId = Id;
  static constexpr std::string_view kName = Name.view();
  static constexpr CallMode kMode = Mode;
  static constexpr LockMode kLock = Lock;
  static constexpr auto kFn = Fn;
};

namespace detail {

// How a parameter is held between decoding and the call: by value, and a text view as the text
// it views, so that a function taking std::string_view can be a row as it stands.
template <class A>
struct Held {
  using type = std::decay_t<A>;
};
template <class A>
  requires std::is_same_v<std::decay_t<A>, std::string_view>
struct Held<A> {
  using type = std::string;
};
template <class A>
using HeldT = typename Held<A>::type;

template <class C>
concept IsMethod = requires { C::kLock; };

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<HeldT<A>...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

// A method's receiver, whether it is taken read-only, its result and its other parameters.
template <class F>
struct MethodSignature;
template <class R, class T, class... A>
struct MethodSignature<R (T::*)(A...)> {
  using Receiver = T;
  static constexpr bool kReadOnly = false;
  using Result = R;
  using Rest = std::tuple<HeldT<A>...>;
};
template <class R, class T, class... A>
struct MethodSignature<R (T::*)(A...) const> : MethodSignature<R (T::*)(A...)> {
  static constexpr bool kReadOnly = true;
};
template <class R, class T, class... A>
struct MethodSignature<R (T::*)(A...) noexcept> : MethodSignature<R (T::*)(A...)> {};
template <class R, class T, class... A>
struct MethodSignature<R (T::*)(A...) const noexcept> : MethodSignature<R (T::*)(A...) const> {};
template <class R, class T, class... A>
struct MethodSignature<R (*)(T&, A...)> {
  using Receiver = std::remove_const_t<T>;
  static constexpr bool kReadOnly = std::is_const_v<T>;
  using Result = R;
  using Rest = std::tuple<HeldT<A>...>;
};
template <class R, class T, class... A>
struct MethodSignature<R (*)(T&, A...) noexcept> : MethodSignature<R (*)(T&, A...)> {};

template <class C>
struct RowTypes {
  using Sig = Signature<std::remove_const_t<decltype(C::kFn)>>;
  using Args = typename Sig::Args;
  using Result = typename Sig::Result;
};
template <IsMethod C>
struct RowTypes<C> {
  using Sig = MethodSignature<std::remove_const_t<decltype(C::kFn)>>;
  using Receiver = typename Sig::Receiver;
  static_assert(Opaque<Receiver>, "the receiver of a method row must be an opaque type");
  static_assert(C::kLock == LockMode::Write || Sig::kReadOnly,
                "a read-locked method must take its object read-only");
  static_assert(C::kMode != CallMode::Sync, "no synchronous call waits for an object's lock");
  // The receiver's handle comes first, as the UI sends it.
  using Args = decltype(std::tuple_cat(std::declval<std::tuple<OpaqueHandle<Receiver>>>(),
                                       std::declval<typename Sig::Rest>()));
  using Result = typename Sig::Result;
};

template <class T>
struct Awaited;
template <class T>
struct Awaited<asio::awaitable<T>> {
  using type = T;
};

template <class C>
using Args = typename RowTypes<C>::Args;
template <class C>
using Result = typename RowTypes<C>::Result;

// Parameters in declaration order: a braced list evaluates left to right. If one fails, the
// values decoded before it are destroyed, and so handles already looked up release their ids.
template <class Tuple>
struct Decoder;
template <class... A>
struct Decoder<std::tuple<A...>> {
  static std::tuple<A...> decode(WireReader& reader) {
    return std::tuple<A...>{Wire<A>::decode(reader)...};
  }
};

// Decodes the arguments, runs the end check and frees the buffer.
template <class C>
Args<C> decode_arguments(ArgBuffer& buffer) {
  WireReader reader(buffer);
  Args<C> args = Decoder<Args<C>>::decode(reader);
  reader.end_check();
  buffer.free();
  return args;
}

// Runs the row's function on the decoded arguments; they stay owned by `args`, so the handles
// among them live until the caller drops them.
template <class C>
decltype(auto) call_function(Args<C>& args) {
  if constexpr (IsMethod<C>) {
    return std::apply(
        [](auto& self, auto&... rest) -> decltype(auto) {
          if constexpr (std::is_member_function_pointer_v<decltype(C::kFn)>)
            return (self.value().*C::kFn)(std::move(rest)...);
          else
            return C::kFn(self.value(), std::move(rest)...);
        },
        args);
  } else {
    return std::apply([](auto&... a) -> decltype(auto) { return C::kFn(std::move(a)...); }, args);
  }
}

template <IsMethod C>
std::vector<LockRequest> lock_plan(Args<C>& args) {
  return {LockRequest{&std::get<0>(args).cell(), 0, C::kLock == LockMode::Write}};
}

// The size of a row's last result, so that the next result of the row gets room of that size
// at once rather than growing into it.
template <class C>
struct ResultSizeHint {
  static constexpr size_t kMin = 16;
  static constexpr size_t kMax = 64 * 1024;
  static inline std::atomic<uint32_t> bytes{kMin};
  static size_t get() { return bytes.load(std::memory_order_relaxed); }
  static void learn(size_t n) {
    if (n > get()) bytes.store(static_cast<uint32_t>(std::min(n, kMax)), std::memory_order_relaxed);
  }
};

// Steps of a call on the thread that runs it: lock, call, unlock, encode into `writer`. Handles
// registered while encoding are noted in `fresh`.
template <class C>
void run_blocking(Args<C>& args, WireWriter& writer, FreshHandles& fresh) {
  using R = Result<C>;
  HeldLocks locks;
  if constexpr (IsMethod<C>) locks = lock_blocking(lock_plan<C>(args));
  if constexpr (std::is_void_v<R>) {
    call_function<C>(args);
    locks.release();
    write_result_unit(writer);
  } else {
    R value = call_function<C>(args);
    locks.release();
    FreshHandleScope scope(fresh);
    write_result(writer, std::move(value));
  }
}

// A pool call from its queuing to its posted result. One heap block holds the job, the decoded
// arguments and room for the result, and the result is posted from inside that block, so a call
// costs one allocation. The block then belongs to the UI runtime, whose finaliser frees it with
// the message; it is freed here only when the result outgrew its room or was not posted.
template <class C>
class PoolCall final : public WorkerPool::Job {
 public:
  static PoolCall* make(const CallInfo& info, Args<C>&& args) {
    const size_t room = ResultSizeHint<C>::get();
    void* block = std::malloc(sizeof(PoolCall) + room);
    if (!block) throw std::bad_alloc();
    return new (block) PoolCall(info, std::move(args), room);
  }

  // Lock, call, unlock, encode, then drop the call's handles: each releases the reference that
  // its id brought.
  void run() noexcept override {
    try {
      WireWriter writer(this, reinterpret_cast<uint8_t*>(this + 1), room_);
      {
        Args<C> owned = std::move(args_);
        run_blocking<C>(owned, writer, fresh_);
      }
      message_ = writer.finish();
      ResultSizeHint<C>::learn(message_.size());
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  // Posts the result, or the failure as a panicked call. The job ends before the post, which
  // may hand its block to the UI runtime.
  void deliver() noexcept override {
    const int64_t port = *info_.port;
    FreshHandles fresh(std::move(fresh_));
    HeapBytes message = std::move(message_);
    std::exception_ptr failure = std::move(failure_);
    const bool block_in_message = message.block() == this;
    this->~PoolCall();
    if (!block_in_message) std::free(this);
    if (failure)
      report_call_panic(port, failure);  // `fresh` releases what the encoding registered
    else if (post_task_result(std::move(message), port))
      fresh.keep();
  }

 private:
  PoolCall(const CallInfo& info, Args<C>&& args, size_t room)
      : info_(info), args_(std::move(args)), room_(room) {}
  ~PoolCall() = default;

  CallInfo info_;
  Args<C> args_;
  size_t room_;
  FreshHandles fresh_;
  HeapBytes message_;
  std::exception_ptr failure_;
  // followed by room_ bytes for the result
};

template <class C>
asio::awaitable<void> async_task(CallInfo info, Args<C> args) {
  using R = typename Awaited<Result<C>>::type;
  FreshHandles fresh;
  HeapBytes message;
  {
    Args<C> owned = std::move(args);
    HeldLocks locks;  // goes before the handles that keep its cells alive
    if constexpr (IsMethod<C>) locks = co_await lock_awaiting(lock_plan<C>(owned));
    if constexpr (std::is_void_v<R>) {
      co_await call_function<C>(owned);
      locks.release();
      message = encode_result_unit();
    } else {
      R value = co_await call_function<C>(owned);
      locks.release();
      FreshHandleScope scope(fresh);
      message = encode_result(std::move(value));
    }
  }  // the call's handles go: each releases the reference its id brought
  if (post_task_result(std::move(message), *info.port)) fresh.keep();
}

// dispatch_primary's road for one id: decode on the calling thread, then queue or spawn.
template <class C>
void wire_call(int64_t port, uint8_t* ptr, int32_t buf_len, int32_t data_len) noexcept {
  ArgBuffer buffer(ptr, buf_len, data_len);
  try {
    BridgeRuntime& runtime = bridge_runtime();
    CallInfo info{port, C::kName, CallInfo::Mode::Normal};
    Args<C> args = decode_arguments<C>(buffer);
    if constexpr (C::kMode == CallMode::Pool) {
      runtime.bridge_worker_pool.push(PoolCall<C>::make(info, std::move(args)));
    } else {
      // A method runs on its object's worker, where the object's own tasks run too.
      AsyncRuntime::executor_type executor = [&] {
        if constexpr (IsMethod<C>)
          return runtime.bridge_async_runtime.executor_for(&std::get<0>(args).value());
        else
          return runtime.bridge_async_runtime.get_executor();
      }();
      asio::co_spawn(executor, async_task<C>(info, std::move(args)),
                     [port](std::exception_ptr failure) {
                       if (failure) report_call_panic(port, failure);
                     });
    }
  } catch (...) {
    buffer.free();
    report_call_panic(port, std::current_exception());
  }
}

// A sync call runs whole on the calling thread and returns its message.
template <class C>
HeapBytes sync_wire_call(uint8_t* ptr, int32_t buf_len, int32_t data_len) noexcept {
  ArgBuffer buffer(ptr, buf_len, data_len);
  try {
    bridge_runtime();
    CallInfo info{std::nullopt, C::kName, CallInfo::Mode::Synchronous};
    (void)info;
    FreshHandles fresh;
    HeapBytes message;
    {
      Args<C> args = decode_arguments<C>(buffer);
      WireWriter writer(ResultSizeHint<C>::get());
      run_blocking<C>(args, writer, fresh);
      message = writer.finish();
      ResultSizeHint<C>::learn(message.size());
    }
    fresh.keep();  // the message goes back to the UI directly
    return message;
  } catch (...) {
    buffer.free();
    try {
      return call_panicked_message(failure_text(std::current_exception()));
    } catch (...) {
      return {};
    }
  }
}

}  // namespace detail

using PrimaryEntry = void (*)(int64_t port, uint8_t* ptr, int32_t buf_len,
                              int32_t data_len) noexcept;
using SyncEntry = HeapBytes (*)(uint8_t* ptr, int32_t buf_len, int32_t data_len) noexcept;

template <class... Calls>
class CallTable {
 public:
  static constexpr int kMaxId = std::max({0, Calls::kId...});

 private:
  static constexpr bool ids_are_valid() {
    std::array<int, sizeof...(Calls)> ids = {Calls::kId...};
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] < 1) return false;
      for (size_t j = i + 1; j < ids.size(); ++j)
        if (ids[i] == ids[j]) return false;
    }
    return true;
  }
  static_assert(ids_are_valid(), "function ids must be unique and positive");
  using PrimaryTable = std::array<PrimaryEntry, kMaxId + 1>;
  using SyncTable = std::array<SyncEntry, kMaxId + 1>;

  template <class C>
  static constexpr void put(PrimaryTable& primary, SyncTable& sync) {
    if constexpr (C::kMode == CallMode::Sync)
      sync[C::kId] = &detail::sync_wire_call<C>;
    else
      primary[C::kId] = &detail::wire_call<C>;
  }
  static constexpr std::pair<PrimaryTable, SyncTable> build() {
    PrimaryTable primary{};
    SyncTable sync{};
    (put<Calls>(primary, sync), ...);
    return {primary, sync};
  }

 public:
  // Dense tables: one entry per id, empty for ids the dispatcher does not know.
  static constexpr PrimaryTable kPrimary = build().first;
  static constexpr SyncTable kSync = build().second;

  static PrimaryEntry primary(int32_t id) {
    return id >= 0 && id <= kMaxId ? kPrimary[static_cast<size_t>(id)] : nullptr;
  }
  static SyncEntry sync(int32_t id) {
    return id >= 0 && id <= kMaxId ? kSync[static_cast<size_t>(id)] : nullptr;
  }
};

// The entry points over a table, as exported.
template <class Table>
void dispatch_primary(int32_t id, int64_t port, uint8_t* ptr, int32_t buf_len,
                      int32_t data_len) noexcept {
  if (PrimaryEntry entry = Table::primary(id)) return entry(port, ptr, buf_len, data_len);
  ArgBuffer(ptr, buf_len, data_len).free();
  try {
    report_call_panic(port, "dispatch_primary: unknown function id " + std::to_string(id));
  } catch (...) {
    report_call_panic(port, std::current_exception());
  }
}

SkyBuffer to_sync_result(HeapBytes message) noexcept;

template <class Table>
SkyBuffer dispatch_sync(int32_t id, uint8_t* ptr, int32_t buf_len, int32_t data_len) noexcept {
  if (SyncEntry entry = Table::sync(id)) return to_sync_result(entry(ptr, buf_len, data_len));
  ArgBuffer(ptr, buf_len, data_len).free();
  try {
    return to_sync_result(
        call_panicked_message("dispatch_sync: unknown function id " + std::to_string(id)));
  } catch (...) {
    return SkyBuffer{nullptr, 0};
  }
}

}  // namespace skyloom::bridge
