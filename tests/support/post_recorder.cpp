/*
 * Receives posts from whatever thread the library uses and files their bytes in one process-wide
 * mailbox, keyed by port, from which tests take or inspect them. A post passes the refusal check,
 * then the shape checks, then is copied and released before it is queued and waiting tests are
 * woken. Ports share one mutex and one condition variable, so each waiter rechecks its own queue.
 */
#include "post_recorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace post_recorder {
namespace {

struct Mailbox {
  std::mutex mutex;  // guards the members below
  std::condition_variable arrived;
  std::map<int64_t, std::deque<Bytes>> messages;
  std::set<int64_t> refused;
  std::map<int64_t, int> refusals;
  int posted = 0;
};

Mailbox& mailbox() {
  static auto* const box = new Mailbox();  // posts may still come from pool threads at exit
  return *box;
}

}  // namespace

// The Dart runtime copies what it needs before Dart_PostCObject returns; so does this one.
bool record_post(Dart_Port port, Dart_CObject* object) {
  auto& box = mailbox();
  {
    std::lock_guard lock(box.mutex);
    // A refused post returns before the callback runs, so the data and its peer stay with the
    // caller.
    if (box.refused.count(port)) {
      ++box.refusals[port];
      return false;
    }
  }
  EXPECT_EQ(object->type, Dart_CObject_kExternalTypedData);
  // EXPECT_EQ records a failure but carries on, so this return keeps the wrong union member from
  // being read.
  if (object->type != Dart_CObject_kExternalTypedData) return false;
  const auto& data = object->value.as_external_typed_data;
  EXPECT_EQ(data.type, Dart_TypedData_kUint8);
  EXPECT_GT(data.length, 0);
  EXPECT_NE(data.data, nullptr);
  EXPECT_NE(data.callback, nullptr);
  // Copied before the callback, which may free the memory behind data. Both run without the mutex
  // held.
  Bytes bytes(data.data, data.data + data.length);
  if (data.callback) data.callback(nullptr, data.peer);
  {
    std::lock_guard lock(box.mutex);
    box.messages[port].push_back(std::move(bytes));
    ++box.posted;
  }
  box.arrived.notify_all();
  return true;
}

// Messages queued earlier stay available; only later posts are turned away.
void refuse_port(int64_t port) {
  std::lock_guard lock(mailbox().mutex);
  mailbox().refused.insert(port);
}

int64_t new_port() {
  static std::atomic<int64_t> next{1000};
  return next++;
}

int refused_count(int64_t port) {
  std::lock_guard lock(mailbox().mutex);
  auto it = mailbox().refusals.find(port);
  return it == mailbox().refusals.end() ? 0 : it->second;
}

// Taking a message does not lower this count, and refused posts never raise it.
int posted_count() {
  std::lock_guard lock(mailbox().mutex);
  return mailbox().posted;
}

std::optional<Bytes> next_message(int64_t port, std::chrono::milliseconds timeout) {
  auto& box = mailbox();
  std::unique_lock lock(box.mutex);
  // Indexing creates an empty queue for a port not seen before, so waiting may begin before its
  // first post.
  if (!box.arrived.wait_for(lock, timeout, [&] { return !box.messages[port].empty(); }))
    return std::nullopt;
  Bytes out = std::move(box.messages[port].front());
  box.messages[port].pop_front();
  return out;
}

// A message that does arrive is taken off the queue and lost to later calls. One already waiting
// makes this false at once.
bool stays_silent(int64_t port, std::chrono::milliseconds time) {
  return !next_message(port, time).has_value();
}

std::vector<Bytes> messages_on(int64_t port) {
  std::lock_guard lock(mailbox().mutex);
  const auto& queue = mailbox().messages[port];
  return std::vector<Bytes>(queue.begin(), queue.end());
}

}  // namespace post_recorder
