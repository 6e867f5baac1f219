#include "fake_driver.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fake_driver {

using namespace vdisplay;

FakeDriver::FakeDriver(std::string socket_path, Script script, std::vector<DriverMonitor> monitors,
                       Hooks hooks)
    : path_(std::move(socket_path)),
      hooks_(std::move(hooks)),
      script_(script),
      monitors_(std::move(monitors)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (listener_ < 0 || path_.size() >= sizeof addr.sun_path)
    throw std::runtime_error("fake driver: no socket");
  // The extra byte copies the terminator, for which the length check above left room.
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe(stop_pipe_) != 0)
    throw std::runtime_error(std::string("fake driver: cannot listen: ") + std::strerror(errno));
  // Started last, since the thread uses the listener, the stop pipe and the other members at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDriver::~FakeDriver() {
  (void)::write(stop_pipe_[1], "x", 1);
  // Once the acceptor is gone no connection or serving thread can be added, so the steps below
  // reach them all.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  close_connections();
  std::vector<std::thread> servers;
  {
    // The threads are moved out and joined without the mutex, because each one needs it to finish
    // serve().
    std::lock_guard lock(mutex_);
    servers.swap(servers_);
  }
  for (auto& t : servers) t.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::unlink(path_.c_str());
}

void FakeDriver::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = script;
}

void FakeDriver::close_connections() {
  {
    std::lock_guard lock(mutex_);
    // shutdown wakes the serving thread, which then closes the descriptor.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // A thread that has stopped reading is not in recv, so it waits for this counter to change
    // instead.
    ++closings_;
  }
  changed_.notify_all();
}

std::vector<std::string> FakeDriver::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

bool FakeDriver::wait_received(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts handled_ rather than received_: a message is logged on arrival, but counted only after
  // its answer, list change and hooks are done. The total spans all connections.
  return changed_.wait_for(lock, timeout, [&] { return handled_ >= count; });
}

int FakeDriver::connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

int FakeDriver::open_connections() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

std::vector<DriverMonitor> FakeDriver::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void FakeDriver::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    ++connections_;
    // Such a connection still counts in connections_, but never enters open_ or gets a thread.
    if (script_.close_at_once) {
      ::close(fd);
      continue;
    }
    open_.push_back(fd);
    servers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool FakeDriver::write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Extras requested by the script go out before the real answer, so the client has to skip them to
// find it. The caller must not hold mutex_, because monitors() locks it.
void FakeDriver::send_answer(int fd, const Script& script) {
  std::string answer = message_bytes(StateReply{monitors()});
  if (script.junk) {
    write_all(
        fd, std::string("not json") + kMessageEnd + R"({"Other":[]})" + kMessageEnd + kMessageEnd);
    write_all(fd, message_bytes(ChangedEvent{{DriverMonitor{99, "changed", true, {}}}}));
  }
  if (script.oversized) {
    // The name alone is kMaxMessageBytes long, so the whole message is sure to exceed that size.
    std::string big = R"({"State":[{"id":7,"name":")";
    big.append(kMaxMessageBytes, 'x');
    big += R"(","enabled":true,"modes":[]}]})";
    big.push_back(kMessageEnd);
    write_all(fd, big);
  }
  if (!script.split_writes) {
    write_all(fd, answer);
    return;
  }
  // Cut inside the key, then in pieces of five bytes.
  write_all(fd, answer.substr(0, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A 12-byte answer leaves as 5, 5 and 2 bytes.
  for (size_t at = 5; at < answer.size(); at += 5) {
    write_all(fd, answer.substr(at, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void FakeDriver::serve(int fd) {
  MessageSplitter splitter;
  int count = 0;
  bool done = false;
  bool stopped_reading = false;
  bool stalled = false;
  char chunk[4096];
  while (!done) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(chunk, static_cast<size_t>(n)), [&](std::string_view text) {
      if (done || stalled) return;  // stalled: the rest of this read is never looked at
      Script script;
      {
        std::lock_guard lock(mutex_);
        script = script_;
        received_.emplace_back(text);
      }
      ++count;
      if (script.stop_reading_after > 0 && count >= script.stop_reading_after) {
        ::shutdown(fd, SHUT_RD);
        stopped_reading = true;
      }
      auto request = parse_driver_request(text);
      if (request && std::holds_alternative<StateRequest>(*request)) {
        if (!script.silent) send_answer(fd, script);
      } else if (request && std::holds_alternative<NotifyRequest>(*request)) {
        std::vector<DriverMonitor> before;
        auto after = std::get<NotifyRequest>(*request).monitors;
        {
          std::lock_guard lock(mutex_);
          before = monitors_;
          monitors_ = after;
        }
        if (hooks_.on_notify) hooks_.on_notify(before, after);
      }
      if (hooks_.on_message) hooks_.on_message(text);
      {
        std::lock_guard lock(mutex_);
        ++handled_;
      }
      changed_.notify_all();
      if (script.close_after > 0 && count >= script.close_after) done = true;
      if (script.stall_after > 0 && count >= script.stall_after) stalled = true;
    });
    if (stopped_reading || stalled) {
      // Keep the connection until the driver goes away or closes its connections.
      std::unique_lock lock(mutex_);
      int closings = closings_;
      changed_.wait(lock, [&] { return stopping_ || closings_ != closings; });
      break;
    }
  }
  std::lock_guard lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::close(fd);
}

// Applies the difference between two monitor lists to the simulated desktop. Displays are matched
// by a label made from the id, so with before {2} and after {2, 3} only "Virtual monitor 3" is
// added; an id in both lists is left alone, even if its name or modes changed.
void follow_monitors(platform::SimDesktop& desktop, const std::vector<DriverMonitor>& before,
                     const std::vector<DriverMonitor>& after) {
  auto label = [](uint32_t id) { return "Virtual monitor " + std::to_string(id); };
  auto has = [](const std::vector<DriverMonitor>& list, uint32_t id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const DriverMonitor& m) { return m.id == id; });
  };
  for (const DriverMonitor& m : before) {
    if (has(after, m.id)) continue;
    std::erase_if(desktop.displays,
                  [&](const platform::SimDisplay& d) { return d.friendly_name == label(m.id); });
  }
  for (const DriverMonitor& m : after) {
    if (has(before, m.id)) continue;
    // The new display goes at the right edge of those present: beside a single one at x 0 and 1920
    // wide, it gets x 1920. Removals ran first, so vanished displays take no space.
    int32_t right = 0;
    for (const auto& d : desktop.displays)
      right = std::max(right, d.x + static_cast<int32_t>(d.width));
    platform::SimDisplay display;
    display.x = right;
    display.friendly_name = label(m.id);
    display.adapter_string = "Fake Virtual Display Adapter";
    desktop.add_display(std::move(display));
  }
}

}  // namespace fake_driver
