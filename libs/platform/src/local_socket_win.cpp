#include "platform/local_socket.hpp"

#include "win/win32.hpp"

#include <sddl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include <asio/async_result.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/os_error.hpp"

namespace platform {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr DWORD kPipeBufferBytes = 64 * 1024;

// The pipe's client ends that are gone, as a write sees them.
bool is_gone(DWORD code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

LocalSocketError os_failure(DWORD code, bool broken_if_gone = true) {
  auto kind = broken_if_gone && is_gone(code) ? LocalSocketError::Kind::BrokenPipe
                                              : LocalSocketError::Kind::Other;
  return {kind, os_error_text(static_cast<int>(code))};
}

struct LocalFreeTraits {
  static PSECURITY_DESCRIPTOR invalid() { return nullptr; }
  static void close(PSECURITY_DESCRIPTOR p) { ::LocalFree(p); }
};

// Admits the current user, the system account and the administrators, nobody else: another
// user's process can neither connect nor make an instance of the pipe's name, while a companion
// started elevated by an administrator account can connect.
tl::expected<win::UniqueHandle<LocalFreeTraits>, LocalSocketError> owner_only_descriptor() {
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token))
    return tl::unexpected(os_failure(::GetLastError(), false));
  win::UniqueHandle<> token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size ? size : 1]);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size))
    return tl::unexpected(os_failure(::GetLastError(), false));
  LPWSTR sid_text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid_text))
    return tl::unexpected(os_failure(::GetLastError(), false));
  std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::wstring(sid_text) + L")";
  ::LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return tl::unexpected(os_failure(::GetLastError(), false));
  return win::UniqueHandle<LocalFreeTraits>(descriptor);
}

// One overlapped operation on a handle that is bound to the executor's completion port.
// start(overlapped) begins it and returns its GetLastError (ERROR_IO_PENDING while it runs, 0
// when it completed at once, which the port reports as well). Cancelling it cancels exactly
// this operation.
template <class Start>
auto overlapped_op(HANDLE handle, asio::any_io_executor executor, Start start) {
  return asio::async_initiate<decltype(kAsTuple), void(std::error_code, size_t)>(
      [handle, executor, start](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::windows::overlapped_ptr op(executor, std::move(handler));
        OVERLAPPED* overlapped = op.get();
        if (slot.is_connected()) {
          slot.assign(
              [handle, overlapped](asio::cancellation_type) { ::CancelIoEx(handle, overlapped); });
        }
        DWORD code = start(overlapped);
        if (code == 0 || code == ERROR_IO_PENDING) {
          op.release();  // the completion port reports it
        } else if (code == ERROR_PIPE_CONNECTED) {
          op.complete(std::error_code(), 0);  // connected before we asked: no packet follows
        } else {
          op.complete(std::error_code(static_cast<int>(code), asio::system_category()), 0);
        }
      },
      kAsTuple);
}

DWORD started(BOOL ok) { return ok ? 0 : ::GetLastError(); }

void* system_create_named_pipe(const wchar_t* name, unsigned long open_mode,
                               unsigned long pipe_mode, unsigned long max_instances,
                               unsigned long out_bytes, unsigned long in_bytes,
                               unsigned long timeout_ms, void* security_attributes) {
  return ::CreateNamedPipeW(name, open_mode, pipe_mode, max_instances, out_bytes, in_bytes,
                            timeout_ms, static_cast<SECURITY_ATTRIBUTES*>(security_attributes));
}

std::atomic<PipeInstanceCall> pipe_instance_call{&system_create_named_pipe};

// The pipe instances of each name that this process holds. The first instance of a name claims
// it (FILE_FLAG_FIRST_PIPE_INSTANCE), so that listening fails while another process holds the
// name. An instance made while we hold one already must not ask for the claim: Windows refuses it
// while any instance exists, ours too, and the readers of a listener that has gone keep theirs.
class OwnInstances {
 public:
  static OwnInstances& get() {
    static auto* const instances = new OwnInstances;  // pipes may close while the process exits
    return *instances;
  }

  // Makes an instance with the open mode, claiming the name if we hold none of it; the handle,
  // or INVALID_HANDLE_VALUE and the system's error.
  template <class Make>
  std::pair<HANDLE, DWORD> make(const std::wstring& name, DWORD open_mode, Make make) {
    std::lock_guard lock(mutex_);
    int& held = held_[name];
    if (held == 0) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE h = make(open_mode);
    DWORD error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) {
      ++held;
    } else if (held == 0) {
      held_.erase(name);
    }
    return {h, error};
  }

  // After its handle has been closed.
  void released(const std::wstring& name) {
    std::lock_guard lock(mutex_);
    auto it = held_.find(name);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
  }

 private:
  std::mutex mutex_;  // guards held_
  std::map<std::wstring, int> held_;
};

// One pipe instance, shared by the read and the write half; closed when both have gone.
struct Pipe {
  Pipe(asio::any_io_executor executor, HANDLE handle, std::wstring name)
      : executor(executor), stream(executor, handle), name(std::move(name)) {}
  ~Pipe() {
    std::error_code ignored;
    stream.close(ignored);
    OwnInstances::get().released(name);
  }
  HANDLE handle() { return stream.native_handle(); }

  asio::any_io_executor executor;
  asio::windows::stream_handle stream;  // owns the handle and binds it to the completion port
  std::wstring name;
};

class PipeReadHalf final : public LocalReadHalf {
 public:
  explicit PipeReadHalf(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}

  asio::awaitable<tl::expected<size_t, LocalSocketError>> read_some(
      std::span<uint8_t> buffer) override {
    HANDLE h = pipe_->handle();
    DWORD size = static_cast<DWORD>(std::min<size_t>(buffer.size(), MAXDWORD));
    auto [ec, n] = co_await overlapped_op(h, pipe_->executor, [h, &buffer, size](OVERLAPPED* o) {
      return started(::ReadFile(h, buffer.data(), size, nullptr, o));
    });
    if (!ec) co_return n;  // 0 only when the client has closed
    // A client closing its end breaks the pipe: that is the clean end of a pipe connection.
    DWORD code = static_cast<DWORD>(ec.value());
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_HANDLE_EOF)
      co_return size_t{0};
    co_return tl::unexpected(os_failure(code, false));
  }

 private:
  std::shared_ptr<Pipe> pipe_;
};

class PipeWriteHalf final : public LocalWriteHalf {
 public:
  explicit PipeWriteHalf(std::shared_ptr<Pipe> pipe)
      : pipe_(std::move(pipe)), timer_(pipe_->executor) {}

  asio::awaitable<tl::expected<void, LocalSocketError>> write_all(
      std::span<const uint8_t> bytes, std::chrono::milliseconds deadline) override {
    using namespace asio::experimental::awaitable_operators;
    if (shut_) co_return tl::unexpected(os_failure(ERROR_NO_DATA));
    timer_.expires_after(deadline);
    HANDLE h = pipe_->handle();
    while (!bytes.empty()) {
      DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      const uint8_t* data = bytes.data();
      auto done = co_await (overlapped_op(h, pipe_->executor,
                                          [h, data, size](OVERLAPPED* o) {
                                            return started(::WriteFile(h, data, size, nullptr, o));
                                          }) ||
                            timer_.async_wait(kAsTuple));
      if (done.index() == 1) {
        // Part of the line may be out: nothing more may follow it on this pipe.
        shut_ = true;
        co_return tl::unexpected(
            LocalSocketError{LocalSocketError::Kind::TimedOut, os_error_text(ERROR_TIMEOUT)});
      }
      auto [ec, n] = std::get<0>(done);
      if (ec) co_return tl::unexpected(os_failure(static_cast<DWORD>(ec.value())));
      if (n == 0) co_return tl::unexpected(os_failure(ERROR_NO_DATA));
      bytes = bytes.subspan(n);
    }
    co_return tl::expected<void, LocalSocketError>{};
  }

 private:
  std::shared_ptr<Pipe> pipe_;
  asio::steady_timer timer_;
  bool shut_ = false;
};

class PipeListener final : public LocalListener {
 public:
  PipeListener(asio::any_io_executor executor, std::wstring path,
               win::UniqueHandle<LocalFreeTraits> descriptor)
      : executor_(executor), path_(std::move(path)), descriptor_(std::move(descriptor)) {}

  // Unless this process holds instances of the name already, the first one claims it: if another
  // process holds the name, listening fails.
  tl::expected<void, LocalSocketError> start() {
    auto first = make_instance();
    if (!first) return tl::unexpected(first.error());
    next_ = std::move(*first);
    return {};
  }

  asio::awaitable<tl::expected<LocalConnection, LocalSocketError>> accept() override {
    if (closed_) co_return tl::unexpected(os_failure(ERROR_OPERATION_ABORTED, false));
    if (!next_) {
      auto made = make_instance();
      if (!made) {
        // No instances can be made: the listener is of no more use.
        co_return tl::unexpected(
            LocalSocketError{LocalSocketError::Kind::BrokenPipe, made.error().text});
      }
      next_ = std::move(*made);
    }
    std::shared_ptr<Pipe> pipe = std::move(next_);
    HANDLE h = pipe->handle();
    connecting_ = h;
    auto [ec] = co_await overlapped_connect(h);
    connecting_ = nullptr;
    if (closed_) co_return tl::unexpected(os_failure(ERROR_OPERATION_ABORTED, false));
    // The next instance right away, so that the next client finds one waiting.
    if (auto made = make_instance()) next_ = std::move(*made);
    if (ec) {
      // This instance only: a client that came and went before we got to it (ERROR_NO_DATA).
      co_return tl::unexpected(os_failure(static_cast<DWORD>(ec.value()), false));
    }
    co_return LocalConnection{std::make_unique<PipeReadHalf>(pipe),
                              std::make_unique<PipeWriteHalf>(pipe)};
  }

  void close() override {
    closed_ = true;
    if (connecting_) ::CancelIoEx(connecting_, nullptr);
    next_.reset();
  }

 private:
  asio::awaitable<std::tuple<std::error_code>> overlapped_connect(HANDLE h) {
    auto [ec, n] = co_await overlapped_op(
        h, executor_, [h](OVERLAPPED* o) { return started(::ConnectNamedPipe(h, o)); });
    (void)n;
    co_return std::tuple<std::error_code>{ec};
  }

  tl::expected<std::shared_ptr<Pipe>, LocalSocketError> make_instance() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor_.get();
    attributes.bInheritHandle = FALSE;  // no program we launch gets the pipe
    OwnInstances& own = OwnInstances::get();
    auto [h, error] =
        own.make(path_, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, [&](DWORD open_mode) {
          return pipe_instance_call.load()(
              path_.c_str(), open_mode,
              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
              PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, &attributes);
        });
    if (h == INVALID_HANDLE_VALUE) return tl::unexpected(os_failure(error, false));
    try {
      return std::make_shared<Pipe>(executor_, h, path_);
    } catch (const std::system_error& e) {  // binding to the completion port failed
      ::CloseHandle(h);
      own.released(path_);
      return tl::unexpected(LocalSocketError{LocalSocketError::Kind::Other, e.what()});
    }
  }

  asio::any_io_executor executor_;
  std::wstring path_;
  win::UniqueHandle<LocalFreeTraits> descriptor_;
  std::shared_ptr<Pipe> next_;  // the instance the next client connects to
  HANDLE connecting_ = nullptr;
  bool closed_ = false;
};

class NamedPipes final : public LocalSocketFacility {
 public:
  tl::expected<std::unique_ptr<LocalListener>, LocalSocketError> listen(
      asio::any_io_executor executor, const std::string& path,
      const LocalListenerOptions&) override {
    auto wide = to_wide(path);
    if (!wide) return tl::unexpected(LocalSocketError{{}, "pipe name is not valid UTF-8"});
    auto descriptor = owner_only_descriptor();
    if (!descriptor) return tl::unexpected(descriptor.error());
    auto listener =
        std::make_unique<PipeListener>(executor, std::move(*wide), std::move(*descriptor));
    if (auto started = listener->start(); !started) return tl::unexpected(started.error());
    return listener;
  }
};

}  // namespace

FacilitySlot<LocalSocketFacility>& local_sockets() {
  static auto* const slot = new FacilitySlot<LocalSocketFacility>(*new NamedPipes());
  return *slot;
}

bool local_sockets_leave_files() { return false; }

void set_pipe_instance_call(PipeInstanceCall call) {
  pipe_instance_call.store(call ? call : &system_create_named_pipe);
}

}  // namespace platform
