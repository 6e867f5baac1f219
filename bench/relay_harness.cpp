/*
 * Carries out the stdin commands of a relay process and records what its relay posts. run_relay
 * reads a command, starts the UI load in a mix block and waits, while other threads end up in
 * record_post, which stamps times into the mapped Shared struct and wakes run_relay at the target
 * pose count. post_bytes feeds the same record_post, so handmade items are counted like the
 * library's. map_shared has to succeed first, because the rest uses g_shared directly.
 */
#include "relay_harness.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <thread>

namespace relay_bench {
namespace {

Shared* g_shared = nullptr;
// The value of Shared::posted at which record_post signals the end of the block. 0 never matches,
// since the count is compared after its increment.
std::atomic<uint64_t> g_pose_target{0};
// Set when the block's last pose item has been posted.
std::mutex g_posted_mutex;
std::condition_variable g_posted_cv;
bool g_all_posted = false;
// Released after g_new_handle is written, so the waiter sees the handle even when the result
// arrives before the wait begins.
std::binary_semaphore g_new_done{0};
uint64_t g_new_handle = 0;

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

double process_cpu_seconds() {
  // User plus system time of all threads since the process started, so a block's cost is the
  // difference of two readings.
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Calls f(i) at `rate` per second, n times.
template <class F>
void paced(double rate, size_t n, F f) {
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate));
  for (size_t i = 0; i < n; ++i) {
    // Deadlines count from the start, not from the previous call, so a late call does not shift
    // the later ones. At 120 per second, call 3 is due 25 ms after the start; overdue calls run at
    // once.
    std::this_thread::sleep_until(start + period * static_cast<int64_t>(i));
    f(static_cast<uint32_t>(i));
  }
}

// The UI's side of one mix block: small calls and HandData messages at their rates.
void ui_load(Relay& relay, int ms) {
  // The counts are rounded down: 2500 ms gives 2500 calls and 300 hands.
  const auto calls = static_cast<size_t>(kCallRate * ms / 1000);
  const auto hands = static_cast<size_t>(kHandRate * ms / 1000);
  std::vector<uint8_t> self_only;
  put<uint64_t>(self_only, relay.self());
  std::thread hand_thread([&] {
    paced(kHandRate, std::min(hands, kMaxHand), [&](uint32_t i) {
      auto args = hand_arguments(relay.self(), i);
      // Stamped after the arguments are built, so the measured time leaves out building them.
      g_shared->hand_sent[i] = now_ns();
      relay.call(kSendEvent, kHandPort, args);
    });
  });
  paced(kCallRate, std::min(calls, kMaxCall), [&](uint32_t i) {
    g_shared->call_sent[i] = now_ns();
    // The port carries the index: call 7 is answered on port 1,000,007, and record_post subtracts
    // kCallBase to find its slot.
    relay.call(kIsRunning, kCallBase + i, self_only);
  });
  hand_thread.join();
}

}  // namespace

Shared* map_shared(const std::string& path, bool create) {
  // Creating empties the file and extends it with zeros, so every counter starts at 0. Opening
  // without create relies on the file already having its full size.
  int fd = ::open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
  if (fd < 0 || (create && ::ftruncate(fd, sizeof(Shared)) != 0)) return nullptr;
  void* at = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return nullptr;
  g_shared = static_cast<Shared*>(at);
  return g_shared;
}

Shared& shared() { return *g_shared; }

std::string pose_line(uint32_t seq) {
  char line[160];
  std::snprintf(line, sizeof line,
                "{\"GlassesFusionEvent\":{\"UpdateImu\":[[%u,0.7071068,-0.0012345,0.7071],"
                "[0.012,-9.80665,0.25]]}}\n",
                seq);
  return line;
}

std::vector<uint8_t> hand_arguments(uint64_t self, uint32_t seq) {
  std::vector<uint8_t> a;
  // The arguments take 722 bytes: 16 in front, then 353 for each hand, so the vector does not grow
  // while it is filled.
  a.reserve(1024);
  put<uint64_t>(a, self);
  put<int32_t>(a, 11);  // ServerMessage::HandData
  put<int32_t>(a, 2);
  for (int hand = 0; hand < 2; ++hand) {
    put<float>(a, 0.9375f);
    put<int32_t>(a, 21);
    for (int i = 0; i < 21; ++i) {
      for (float v : {0.1f * i, 0.2f + 0.01f * i, -0.03125f * i, 0.99f}) put<float>(a, v);
    }
    // Only the first hand carries the sequence number; the second has a fixed width.
    put<uint32_t>(a, hand == 0 ? seq : 640);
    put<uint32_t>(a, 480);
    put<uint8_t>(a, hand == 0);
  }
  return a;
}

void encode_pose_item(uint8_t* out, const float (&first)[4], const float (&second)[3]) {
  const int32_t message = 11, event = 5, four = 4, three = 3;
  out[0] = 0;  // ResultOk
  // The fields are packed, so the integers lie at odd offsets and are copied bytewise. The last
  // one ends at 34 + 12 = 46.
  std::memcpy(out + 1, &message, 4);
  std::memcpy(out + 5, &event, 4);
  std::memcpy(out + 9, &four, 4);
  std::memcpy(out + 13, first, 16);
  out[29] = 1;  // the second value is present
  std::memcpy(out + 30, &three, 4);
  std::memcpy(out + 34, second, 12);
}

void post_bytes(int64_t port, const uint8_t* bytes, size_t size) {
  // Callers pass stack buffers, while the receiver frees what it gets through the callback, so the
  // bytes need a heap copy.
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  std::memcpy(copy, bytes, size);
  Dart_CObject object{};
  object.type = Dart_CObject_kExternalTypedData;
  auto& data = object.value.as_external_typed_data;
  data.type = Dart_TypedData_kUint8;
  data.length = static_cast<intptr_t>(size);
  data.data = copy;
  data.peer = copy;
  data.callback = [](void*, void* peer) { std::free(peer); };
  record_post(port, &object);
}

bool record_post(Dart_Port port, Dart_CObject* object) {
  const uint8_t* b = nullptr;
  intptr_t length = 0;
  if (object->type == Dart_CObject_kExternalTypedData) {
    b = object->value.as_external_typed_data.data;
    length = object->value.as_external_typed_data.length;
  }
  Shared* s = g_shared;
  // 17 bytes reach the end of the first float at offset 13. The tests at 1 and 5 read the low
  // bytes of little-endian integers. Stream items that fail here are counted in other_items below.
  if (port == kStreamPort && length >= 17 && b[0] == 0 && b[1] == 11 && b[5] == 5) {
    float first;
    std::memcpy(&first, b + 13, 4);
    // Floats hold whole numbers exactly up to 2^24, well above kMaxPose, so the sequence number
    // survives the conversion.
    auto seq = static_cast<int64_t>(first);
    if (seq >= 0 && static_cast<size_t>(seq) < kMaxPose) s->pose_posted[seq] = now_ns();
    uint64_t posted = s->posted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (posted == g_pose_target.load(std::memory_order_relaxed)) {
      // Setting the flag under the mutex keeps the wakeup from falling between the waiter's check
      // and its sleep.
      std::lock_guard lock(g_posted_mutex);
      g_all_posted = true;
      g_posted_cv.notify_all();
    }
  } else if (port >= kCallBase && port < kCallBase + static_cast<int64_t>(kMaxCall)) {
    s->call_done[port - kCallBase] = now_ns();
    s->calls_done.fetch_add(1, std::memory_order_relaxed);
  } else if (port == kNewPort && length >= 9) {
    std::memcpy(&g_new_handle, b + 1, 8);
    g_new_done.release();
  } else if (port == kStreamPort) {
    s->other_items.fetch_add(1, std::memory_order_relaxed);
  }
  if (object->type == Dart_CObject_kExternalTypedData) {
    auto& data = object->value.as_external_typed_data;
    // Frees the payload, so it comes after the last read of b. Results on kHandPort match no
    // branch and are just freed.
    data.callback(nullptr, data.peer);
  }
  return true;
}

uint64_t await_new_handle() {
  g_new_done.acquire();
  return g_new_handle;
}

int run_relay(Relay& relay, int argc, char** argv) {
  if (argc < 2 || !map_shared(argv[1], false)) {
    std::fprintf(stderr, "usage: %s <shared file>\n", argv[0]);
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "listen") {
      std::string folder;
      in >> folder;
      std::cout << "socket " << relay.listen(folder) << std::endl;
    } else if (verb == "block") {
      std::string kind;
      int ms = 0;
      uint64_t lines = 0;
      in >> kind >> ms >> lines;
      {
        std::lock_guard lock(g_posted_mutex);
        // Cleared before "ready" is printed, so the flag of an earlier block cannot end this one.
        g_all_posted = false;
      }
      g_pose_target.store(lines);
      const double cpu0 = process_cpu_seconds();
      std::cout << "ready" << std::endl;
      if (kind == "mix") ui_load(relay, ms);
      // Taken after ui_load returns, so a mix block of 2000 ms may wait up to 7 s beyond its load.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) +
                         std::chrono::seconds(5);
      if (lines > 0) {
        std::unique_lock lock(g_posted_mutex);
        g_posted_cv.wait_until(lock, until, [] { return g_all_posted; });
      }
      if (kind == "mix") {
        // The last HandData lines and call results.
        while (std::chrono::steady_clock::now() < until &&
               (g_shared->calls_done.load() < static_cast<uint64_t>(kCallRate * ms / 1000) ||
                g_shared->hands_read.load() < static_cast<uint64_t>(kHandRate * ms / 1000)))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const double cpu = process_cpu_seconds() - cpu0;
      std::cout << "done " << cpu << std::endl;
    }
  }
  std::fflush(stdout);
  // Skips destructors, so the relay's members stay valid for threads still using them. It need not
  // flush stdio either, hence the fflush before it.
  std::_Exit(0);  // runtime threads never join
}

}  // namespace relay_bench
