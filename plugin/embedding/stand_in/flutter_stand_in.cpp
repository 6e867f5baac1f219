// The engine side of the embedding, reduced to what plugins touch, for tests.

#include "flutter_stand_in.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

// Keeps registrars, messengers and unanswered messages in process-wide sets, so tests can send
// messages to handlers and count what is left over. A sent message gets a response handle that
// stays pending until it is answered or its registrar is destroyed. Calls with unknown handles are
// counted as misuse instead of being followed. There are two locks: g_mutex may be taken while a
// messenger's lock is held, but never the other way round, or two threads could deadlock.
struct FlutterDesktopMessenger {
  std::mutex lock;  // the embedding's messenger lock; guards available and callbacks
  bool available = true;
  std::map<std::string, std::pair<FlutterDesktopMessageCallback, void*>> callbacks;
  int refs = 1;  // the engine's own; guarded by g_mutex
};

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopMessenger* messenger = nullptr;
  FlutterDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
};

// One unanswered message. It is freed when answered, or with its registrar, so holders must not
// touch it after either.
struct _FlutterPlatformMessageResponseHandle {
  FlutterDesktopMessenger* messenger;
  FlutterStandInReply reply;
  void* user_data;
};

namespace {

// Also guards g_misuse, so misuse() and both known() overloads need it held.
std::mutex g_mutex;  // guards every set below and the messengers' reference counts
std::set<FlutterDesktopMessenger*> g_messengers;
std::set<FlutterDesktopPluginRegistrar*> g_registrars;
std::set<const FlutterDesktopMessageResponseHandle*> g_pending;
size_t g_misuse = 0;

void misuse(const char* what) {
  ++g_misuse;
  std::fprintf(stderr, "stand-in embedding: %s\n", what);
}

// Looks up the address without dereferencing it, so a pointer to a freed messenger can be tested
// too.
bool known(FlutterDesktopMessenger* m) {
  if (g_messengers.count(m)) return true;
  misuse("unknown or released messenger");
  return false;
}

bool known(FlutterDesktopPluginRegistrar* r) {
  if (g_registrars.count(r)) return true;
  misuse("unknown or destroyed registrar");
  return false;
}

// Call with g_mutex held.
void release_locked(FlutterDesktopMessenger* m) {
  // The count starts at 1 for the engine. With one reply outstanding it is 2; destroying the
  // registrar leaves 1, and the reply's release then frees the messenger.
  if (--m->refs == 0) {
    g_messengers.erase(m);
    delete m;
  }
}

}  // namespace

extern "C" {

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return known(registrar) ? registrar->messenger : nullptr;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (known(registrar)) registrar->on_destroyed = callback;
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  {
    // Released before the messenger's lock is taken, to keep the lock order.
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!known(messenger)) return;
  }
  std::lock_guard<std::mutex> guard(messenger->lock);
  if (!messenger->available) {
    std::lock_guard<std::mutex> g(g_mutex);
    misuse("handler set after the engine is gone");
    return;
  }
  if (callback)
    messenger->callbacks[channel] = {callback, user_data};
  else
    messenger->callbacks.erase(channel);
}

// Does not take the messenger's lock, because the wrapper's reply calls this while already holding
// it and std::mutex is not recursive.
void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  FlutterStandInReply reply;
  void* user_data;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!known(messenger)) return;
    // The lookup must precede any use of handle, which may already have been freed.
    if (!g_pending.count(handle)) {
      misuse("response to an unknown or already answered message");
      return;
    }
    if (handle->messenger != messenger) {
      misuse("response sent through another messenger");
      return;
    }
    // Taken out of the set and freed under one lock, so of two racing answers just one gets
    // through. The fields needed later are copied first.
    g_pending.erase(handle);
    reply = handle->reply;
    user_data = handle->user_data;
    delete handle;
  }
  // Runs without g_mutex, so the reply may query the counters below. The caller may still hold the
  // messenger's lock, so the reply must not send messages or set handlers on the same messenger.
  if (reply) reply(data, data_length, user_data);
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (known(messenger)) ++messenger->refs;
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (known(messenger)) release_locked(messenger);
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  {
    // This scope ends before the flag is read; g_mutex guards the lookup, not the flag.
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!known(messenger)) return false;
  }
  // The caller holds messenger->lock.
  return messenger->available;
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger) {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    // Nothing is locked for an unknown messenger, and the unlock function skips it in the same
    // way.
    if (!known(messenger)) return messenger;
  }
  messenger->lock.lock();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    // The caller must hold a reference from lock to unlock, or the messenger could be freed while
    // locked.
    if (!known(messenger)) return;
  }
  messenger->lock.unlock();
}

FlutterDesktopPluginRegistrarRef FlutterStandInCreateRegistrar(void) {
  auto* registrar = new FlutterDesktopPluginRegistrar();
  registrar->messenger = new FlutterDesktopMessenger();
  std::lock_guard<std::mutex> guard(g_mutex);
  g_messengers.insert(registrar->messenger);
  g_registrars.insert(registrar);
  return registrar;
}

void FlutterStandInDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  FlutterDesktopOnPluginRegistrarDestroyed on_destroyed;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!known(registrar)) return;
    on_destroyed = registrar->on_destroyed;
  }
  // Called with no lock held and while the messenger is still available, so plugins destroyed by
  // it can remove their handlers without this counting as misuse.
  if (on_destroyed) on_destroyed(registrar);

  FlutterDesktopMessenger* messenger = registrar->messenger;
  {
    // The scope ends before release_locked, which may delete the messenger together with this
    // mutex.
    std::lock_guard<std::mutex> guard(messenger->lock);
    messenger->available = false;
    messenger->callbacks.clear();
  }
  std::lock_guard<std::mutex> guard(g_mutex);
  // Unanswered messages are discarded without calling their reply. Later answers find the
  // messenger unavailable and leave the handle alone.
  for (auto it = g_pending.begin(); it != g_pending.end();) {
    if ((*it)->messenger == messenger) {
      delete *it;
      it = g_pending.erase(it);
    } else {
      ++it;
    }
  }
  release_locked(messenger);
  g_registrars.erase(registrar);
  delete registrar;
}

// True means a handler was called, not that it answered. With no handler on the channel the result
// is false and the reply is never called.
bool FlutterStandInSendMessage(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
                               const uint8_t* message, size_t message_size,
                               FlutterStandInReply reply, void* user_data) {
  FlutterDesktopMessenger* messenger;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!known(registrar)) return false;
    messenger = registrar->messenger;
  }
  std::pair<FlutterDesktopMessageCallback, void*> target;
  {
    std::lock_guard<std::mutex> guard(messenger->lock);
    auto found = messenger->callbacks.find(channel);
    if (found == messenger->callbacks.end()) return false;
    target = found->second;
  }
  auto* handle = new FlutterDesktopMessageResponseHandle{messenger, reply, user_data};
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    // Must happen before delivery, or an immediate answer would count as misuse.
    g_pending.insert(handle);
  }
  // Lives on this stack frame, so a handler must copy whatever it needs after it returns.
  FlutterDesktopMessage m{sizeof(FlutterDesktopMessage), channel, message, message_size, handle};
  // Delivered with no lock held, as the engine does: the handler may answer at once.
  target.first(messenger, &m, target.second);
  return true;
}

size_t FlutterStandInHandlerCount(FlutterDesktopPluginRegistrarRef registrar) {
  FlutterDesktopMessenger* messenger;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!known(registrar)) return 0;
    messenger = registrar->messenger;
  }
  std::lock_guard<std::mutex> guard(messenger->lock);
  return messenger->callbacks.size();
}

size_t FlutterStandInPendingResponses(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_pending.size();
}

// Includes messengers whose registrar is gone but which a kept reply still references.
size_t FlutterStandInLiveMessengers(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_messengers.size();
}

// A running total for the whole process; tests compare it before and after a step.
size_t FlutterStandInMisuseCount(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_misuse;
}

}  // extern "C"
