// Cost of a pool call as the UI makes it, beside a bare hand-off measured in the same run.
//
// The host loads the shipped shared library with dlopen and reaches it only through its exports,
// as the UI does. A call is dispatch_primary of a call without arguments (fps_default) until the
// caller holds the posted message; the bare hand-off gives a job to one thread through a mutex
// and condition variable, and that thread posts a message of the same size through the same post
// function. The caller waits for the message the same way for both, and releases it afterwards
// through its finaliser, as the UI runtime does.
//
// Cases: paced at 1 kHz and 100 Hz, back to back with one caller, back to back with eight callers,
// and idle after a burst. All but the last run as blocks in one random order, so that a change of
// the machine's load falls on every case. CPU time is that of the whole process (every thread);
// heap operations are counted by the allocator below. For the back-to-back cases it also counts
// the results that came after their caller had begun to wait, with the time from the post until
// that caller ran again: such a round trip pays a wake-up of the caller, which no pool can save.
//
// Before the cases it prints the machine's own cost of waking a waiting caller, with and without
// a little work before the result (see wake_probe_us): where the two differ much, the one-caller
// figure depends on how fast the pool's thread answers, and with it every ratio against it.
//
// Usage: bridge_bench [path of libskyloom_core.so] [--seed N] [--quick] [--only p1k,p100,b2b,c8]

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skyloom_core.h"

// ---- counting allocator -------------------------------------------------------------------------

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// One counter block per thread, so that counting adds no shared cache line to either side.
struct alignas(64) AllocCounter {
  std::atomic<uint64_t> allocs{0};
};
constexpr int kMaxCounters = 512;
AllocCounter g_counters[kMaxCounters];
std::atomic<int> g_next_counter{0};
thread_local AllocCounter* t_counter = nullptr;

inline void count_alloc() {
  AllocCounter* c = t_counter;
  if (!c) {
    int i = g_next_counter.fetch_add(1, std::memory_order_relaxed);
    c = t_counter = &g_counters[i < kMaxCounters ? i : kMaxCounters - 1];
  }
  c->allocs.store(c->allocs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

uint64_t total_allocs() {
  uint64_t sum = 0;
  for (auto& c : g_counters) sum += c.allocs.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  count_alloc();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  count_alloc();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  count_alloc();
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  count_alloc();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  count_alloc();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  count_alloc();
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace {

// ---- clocks
// --------------------------------------------------------------------------------------

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t process_cpu_ns() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (int64_t(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1'000'000'000 +
         (int64_t(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
}

void sleep_until(int64_t t) {
  timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

pid_t my_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// ---- the library, through its exports
// -------------------------------------------------------------

struct Library {
  void (*dispatch_primary)(int32_t, Dart_Port, uint8_t*, int32_t, int32_t);
  SkyBuffer (*alloc)(int32_t);
  void (*store_post)(Dart_PostCObject_Type);
};
Library g_lib;
constexpr int32_t kFpsDefault = 50;  // no arguments; the result is five bytes

template <class F>
void bind(void* handle, const char* name, F& out) {
  void* sym = dlsym(handle, name);
  if (!sym) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::exit(2);
  }
  out = reinterpret_cast<F>(sym);
}

// ---- replies: one slot per caller; the port is the slot's index
// ----------------------------------

constexpr int kMaxCallers = 16;
struct alignas(64) Slot {
  std::mutex mutex;
  std::condition_variable ready;
  bool arrived = false;
  uint8_t first_byte = 0xFF;
  Dart_HandleFinalizer finalizer = nullptr;
  void* peer = nullptr;
  int64_t posted_at = 0;
  // Results that came after their caller had begun to wait, and the time from their post to
  // the caller running again: the wake-up that every such round trip pays.
  std::atomic<int64_t> waited{0}, wake_ns{0};
};
Slot g_slots[kMaxCallers];

// The UI runtime's post: takes the message and wakes the caller. As in the UI runtime, the
// message is released later on the receiving side (its finaliser runs there), not in the post.
bool post(Dart_Port port, Dart_CObject* object) {
  auto& data = object->value.as_external_typed_data;
  Slot& slot = g_slots[port];
  {
    std::lock_guard lock(slot.mutex);
    slot.first_byte = data.data[0];
    slot.finalizer = data.callback;
    slot.peer = data.peer;
    slot.arrived = true;
    slot.posted_at = now_ns();
  }
  slot.ready.notify_one();
  return true;
}

uint8_t wait_reply(Slot& slot) {
  std::unique_lock lock(slot.mutex);
  if (!slot.arrived) {
    slot.ready.wait(lock, [&] { return slot.arrived; });
    slot.waited.store(slot.waited.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    slot.wake_ns.store(slot.wake_ns.load(std::memory_order_relaxed) + now_ns() - slot.posted_at,
                       std::memory_order_relaxed);
  }
  slot.arrived = false;
  return slot.first_byte;
}

// The receiver is done with the message.
void release_reply(Slot& slot) { slot.finalizer(nullptr, slot.peer); }

void bare_finalize(void*, void* peer) { std::free(peer); }

// The bare hand-off: one thread that takes jobs from a queue and posts a five-byte message each.
struct Bare {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<int> queue;
  pid_t tid = 0;

  Bare() {
    std::atomic<bool> up{false};
    std::thread([this, &up] {
      tid = my_tid();
      up = true;
      for (;;) {
        int port;
        {
          std::unique_lock lock(mutex);
          work.wait(lock, [&] { return !queue.empty(); });
          port = queue.front();
          queue.pop_front();
        }
        auto* reply = static_cast<uint8_t*>(std::calloc(5, 1));
        Dart_CObject object{};
        object.type = Dart_CObject_kExternalTypedData;
        auto& data = object.value.as_external_typed_data;
        data.type = Dart_TypedData_kUint8;
        data.length = 5;
        data.data = reply;
        data.peer = reply;
        data.callback = &bare_finalize;
        post(port, &object);
      }
    }).detach();
    while (!up) std::this_thread::yield();
  }
  void call(int port) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(port);
    }
    work.notify_one();
  }
};
Bare* g_bare = nullptr;

// One round trip; returns its latency.
int64_t round_trip(bool lib, int port) {
  int64_t start = now_ns();
  if (lib) {
    SkyBuffer buffer = g_lib.alloc(0);
    g_lib.dispatch_primary(kFpsDefault, port, buffer.ptr, buffer.len, 0);
  } else {
    g_bare->call(port);
  }
  if (wait_reply(g_slots[port]) != 0) {
    std::fprintf(stderr, "call failed\n");
    std::exit(3);
  }
  int64_t latency = now_ns() - start;
  release_reply(g_slots[port]);
  return latency;
}

// ---- callers for the many-caller case
// ------------------------------------------------------------

struct Crew {
  std::mutex mutex;
  std::condition_variable go, done;
  int generation = 0;
  int calls = 0;
  int running = 0;
  std::vector<pid_t> tids;

  explicit Crew(int n) {
    tids.resize(n);
    std::atomic<int> up{0};
    for (int i = 0; i < n; ++i) {
      std::thread([this, i, &up] {
        tids[i] = my_tid();
        up++;
        int seen = 0;
        for (;;) {
          int calls_now;
          {
            std::unique_lock lock(mutex);
            go.wait(lock, [&] { return generation != seen; });
            seen = generation;
            calls_now = calls;
          }
          for (int k = 0; k < calls_now; ++k) round_trip(true, 1 + i);
          {
            std::lock_guard lock(mutex);
            if (--running == 0) done.notify_one();
          }
        }
      }).detach();
    }
    while (up < n) std::this_thread::yield();
  }
  void run(int calls_each) {
    std::unique_lock lock(mutex);
    calls = calls_each;
    running = static_cast<int>(tids.size());
    ++generation;
    go.notify_all();
    done.wait(lock, [&] { return running == 0; });
  }
};

// ---- measurements
// -----------------------------------------------------------------------------------

struct Tally {
  int64_t calls = 0;
  int64_t wall_ns = 0;
  int64_t cpu_ns = 0;
  uint64_t allocs = 0;
  int64_t waited = 0;  // results their caller waited for
  int64_t wake_ns = 0;
  std::vector<int64_t> latencies;

  double cpu_per_call_us() const { return calls ? cpu_ns / 1e3 / calls : 0; }
  double wall_per_call_us() const { return calls ? wall_ns / 1e3 / calls : 0; }
  double allocs_per_call() const { return calls ? double(allocs) / calls : 0; }
  double waited_share() const { return calls ? 100.0 * waited / calls : 0; }
  double wake_us() const { return waited ? wake_ns / 1e3 / waited : 0; }
  double percentile_us(double q) {
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    size_t i = std::min(latencies.size() - 1, size_t(q * latencies.size()));
    return latencies[i] / 1e3;
  }
};

enum class Kind { Paced1k, Paced100, BackToBack, Callers8 };
struct Block {
  Kind kind;
  bool lib;
};

struct Config {
  int paced_calls = 20000;    // per side and rate
  int paced_1k_block = 250;   // a quarter second
  int paced_100_block = 100;  // one second
  int b2b_calls = 40000;
  int b2b_block = 2000;
  int crew_blocks = 10;
  int crew_calls = 4000;  // per caller and block
};

std::map<std::pair<Kind, bool>, Tally> g_tally;
Crew* g_crew = nullptr;

void run_block(const Block& b, const Config& cfg) {
  Tally& t = g_tally[{b.kind, b.lib}];
  auto waits = [] {
    std::pair<int64_t, int64_t> sum{0, 0};
    for (auto& slot : g_slots) {
      sum.first += slot.waited.load(std::memory_order_relaxed);
      sum.second += slot.wake_ns.load(std::memory_order_relaxed);
    }
    return sum;
  };
  const auto waits0 = waits();
  int64_t cpu0 = process_cpu_ns();
  uint64_t alloc0 = total_allocs();
  int64_t wall0 = now_ns();
  int calls = 0;
  switch (b.kind) {
    case Kind::Paced1k:
    case Kind::Paced100: {
      const bool fast = b.kind == Kind::Paced1k;
      const int64_t period = fast ? 1'000'000 : 10'000'000;
      calls = fast ? cfg.paced_1k_block : cfg.paced_100_block;
      int64_t tick = now_ns() + period;
      for (int i = 0; i < calls; ++i, tick += period) {
        sleep_until(tick);
        t.latencies.push_back(round_trip(b.lib, 0));
      }
      break;
    }
    case Kind::BackToBack:
      calls = cfg.b2b_block;
      for (int i = 0; i < calls; ++i) round_trip(b.lib, 0);
      break;
    case Kind::Callers8:
      g_crew->run(cfg.crew_calls);
      calls = cfg.crew_calls * 8;
      break;
  }
  t.wall_ns += now_ns() - wall0;
  t.cpu_ns += process_cpu_ns() - cpu0;
  t.allocs += total_allocs() - alloc0;
  t.calls += calls;
  const auto waits1 = waits();
  t.waited += waits1.first - waits0.first;
  t.wake_ns += waits1.second - waits0.second;
}

// Per thread: CPU time in ns and wake-ups (context switches), from /proc.
struct ThreadStat {
  int64_t cpu_ns = 0;
  int64_t switches = 0;
};
std::map<pid_t, ThreadStat> thread_stats() {
  std::map<pid_t, ThreadStat> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    pid_t tid = std::atoi(e->d_name);
    ThreadStat s;
    std::ifstream sched(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    sched >> s.cpu_ns;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        s.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
    }
    out[tid] = s;
  }
  closedir(dir);
  return out;
}

// The machine's own wake-up, without the library: a thread that watches (spinning) takes a
// request and, after `delay_ns` of work, wakes the requester through a mutex and condition
// variable, as a result wakes its caller. Returns the median time from the wake to the requester
// running, over the rounds in which the requester was already waiting. On a virtual machine this
// tells whether a processor that has just gone idle costs much to wake: if the result comes at once
// the caller's processor has not halted yet; after a microsecond of work it has. A pool's round
// trip always pays the second kind unless its result comes within a fraction of a microsecond.
double wake_probe_us(int64_t delay_ns) {
  constexpr int kRounds = 2000;
  std::mutex mutex;
  std::condition_variable ready;
  bool arrived = false;
  int64_t posted_at = 0;
  std::atomic<int> request{0};
  std::thread watcher([&] {
    for (int i = 1; i <= kRounds; ++i) {
      while (request.load(std::memory_order_acquire) != i) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
      }
      for (int64_t end = now_ns() + delay_ns; now_ns() < end;) {
      }
      {
        std::lock_guard lock(mutex);
        arrived = true;
        posted_at = now_ns();
      }
      ready.notify_one();
    }
  });
  std::vector<int64_t> wakes;
  wakes.reserve(kRounds);
  for (int i = 1; i <= kRounds; ++i) {
    for (int64_t end = now_ns() + 20'000; now_ns() < end;) {
    }
    request.store(i, std::memory_order_release);
    std::unique_lock lock(mutex);
    if (!arrived) {  // only a requester that waited pays a wake-up
      ready.wait(lock, [&] { return arrived; });
      wakes.push_back(now_ns() - posted_at);
    }
    arrived = false;
  }
  watcher.join();
  if (wakes.empty()) return 0;
  std::nth_element(wakes.begin(), wakes.begin() + wakes.size() / 2, wakes.end());
  return wakes[wakes.size() / 2] / 1e3;
}

const char* verdict(bool ok) { return ok ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  std::string path = SKYLOOM_CORE_SO;
  uint64_t seed = std::random_device{}();
  Config cfg;
  std::string only;  // a comma list of p1k, p100, b2b, c8: run only those cases
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--quick")
      cfg = Config{2000, 250, 100, 8000, 2000, 4, 2000};
    else
      path = a;
  }
  std::printf("library %s\nseed %llu\nload average at start: %s\n", path.c_str(),
              static_cast<unsigned long long>(seed), load_average().c_str());

  std::set<pid_t> ours = {my_tid()};
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  bind(handle, "dispatch_primary", g_lib.dispatch_primary);
  bind(handle, "skyloom_rt_alloc", g_lib.alloc);
  bind(handle, "skyloom_rt_store_dart_post_cobject", g_lib.store_post);
  g_lib.store_post(&post);
  g_bare = new Bare();
  ours.insert(g_bare->tid);
  g_crew = new Crew(8);
  for (pid_t t : g_crew->tids) ours.insert(t);

  std::printf(
      "the machine's wake-up of a waiting caller (median, us): result at once %.2f, "
      "after 2 us of work %.2f\n",
      wake_probe_us(0), wake_probe_us(2000));

  // Warm both sides up: threads started, code and allocator caches warm.
  for (int i = 0; i < 2000; ++i) {
    round_trip(true, 0);
    round_trip(false, 0);
  }
  g_crew->run(200);

  std::vector<Block> blocks;
  for (bool lib : {true, false}) {
    for (int i = 0; i < cfg.paced_calls / cfg.paced_1k_block; ++i)
      blocks.push_back({Kind::Paced1k, lib});
    for (int i = 0; i < cfg.paced_calls / cfg.paced_100_block; ++i)
      blocks.push_back({Kind::Paced100, lib});
    for (int i = 0; i < cfg.b2b_calls / cfg.b2b_block; ++i)
      blocks.push_back({Kind::BackToBack, lib});
  }
  for (int i = 0; i < cfg.crew_blocks; ++i) blocks.push_back({Kind::Callers8, true});
  if (!only.empty()) {
    static const char* const kNames[] = {"p1k", "p100", "b2b", "c8"};
    std::erase_if(blocks, [&](const Block& b) {
      return ("," + only + ",").find(std::string(",") + kNames[int(b.kind)] + ",") ==
             std::string::npos;
    });
  }
  std::mt19937_64 rng(seed);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (size_t i = 0; i < blocks.size(); ++i) {
    run_block(blocks[i], cfg);
    if (i % 50 == 49)
      std::fprintf(stderr, "  %zu/%zu blocks, load %s\n", i + 1, blocks.size(),
                   load_average().c_str());
  }
  std::string load_mid = load_average();

  // Idle after a burst: nothing may run in the library's threads for ten seconds.
  for (int i = 0; i < 5000; ++i) round_trip(true, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the burst's last watch end
  auto before = thread_stats();
  int64_t idle_cpu0 = process_cpu_ns();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  int64_t idle_cpu = process_cpu_ns() - idle_cpu0;
  auto after = thread_stats();
  int64_t lib_idle_cpu = 0, lib_wakeups = 0;
  int lib_threads = 0;
  for (auto& [tid, s] : after) {
    if (ours.count(tid)) continue;
    ++lib_threads;
    auto it = before.find(tid);
    if (it == before.end()) continue;
    lib_idle_cpu += s.cpu_ns - it->second.cpu_ns;
    lib_wakeups += s.switches - it->second.switches;
  }

  auto& p1_lib = g_tally[{Kind::Paced1k, true}];
  auto& p1_bare = g_tally[{Kind::Paced1k, false}];
  auto& p100_lib = g_tally[{Kind::Paced100, true}];
  auto& p100_bare = g_tally[{Kind::Paced100, false}];
  auto& b_lib = g_tally[{Kind::BackToBack, true}];
  auto& b_bare = g_tally[{Kind::BackToBack, false}];
  auto& crew = g_tally[{Kind::Callers8, true}];

  std::printf("load average after the blocks: %s, at the end: %s\n", load_mid.c_str(),
              load_average().c_str());
  std::printf("\n%-26s %12s %12s %8s  %s\n", "case", "library", "bare", "ratio", "goal");
  auto row = [](const char* name, double lib, double bare, double goal) {
    double r = bare > 0 ? lib / bare : 0;
    std::printf("%-26s %12.2f %12.2f %8.3f  <= %.2f %s\n", name, lib, bare, r, goal,
                verdict(r <= goal));
  };
  for (auto [name, lib, bare] :
       {std::tuple{"1 kHz", &p1_lib, &p1_bare}, std::tuple{"100 Hz", &p100_lib, &p100_bare}}) {
    std::printf("paced %s, %lld calls each:\n", name, static_cast<long long>(lib->calls));
    row("  CPU per call (us)", lib->cpu_per_call_us(), bare->cpu_per_call_us(), 1.25);
    row("  p50 latency (us)", lib->percentile_us(0.50), bare->percentile_us(0.50), 1.10);
    row("  p99 latency (us)", lib->percentile_us(0.99), bare->percentile_us(0.99), 1.25);
    std::printf("  %-24s %12.2f %12.2f\n", "heap allocs per call", lib->allocs_per_call(),
                bare->allocs_per_call());
  }
  std::printf("back to back, one caller, %lld calls each:\n", static_cast<long long>(b_lib.calls));
  row("  real time per call (us)", b_lib.wall_per_call_us(), b_bare.wall_per_call_us(), 1.25);
  row("  CPU per call (us)", b_lib.cpu_per_call_us(), b_bare.cpu_per_call_us(), 1.50);
  std::printf("  %-24s %12.2f %12.2f\n", "heap allocs per call", b_lib.allocs_per_call(),
              b_bare.allocs_per_call());
  auto waits_row = [](const Tally& lib, const Tally* bare) {
    std::printf("  %-24s %11.1f%% %11.1f%%\n", "results waited for", lib.waited_share(),
                bare ? bare->waited_share() : 0);
    std::printf("  %-24s %12.2f %12.2f\n", "  their wake-up (us)", lib.wake_us(),
                bare ? bare->wake_us() : 0);
  };
  waits_row(b_lib, &b_bare);
  double tp1 = b_lib.wall_ns ? b_lib.calls * 1e9 / b_lib.wall_ns : 0;
  double tp8 = crew.wall_ns ? crew.calls * 1e9 / crew.wall_ns : 0;
  std::printf("8 callers, %lld calls (library against its one caller):\n",
              static_cast<long long>(crew.calls));
  std::printf("  %-24s %12.0f %12.0f %8.3f  >= 4.00 %s\n", "calls per second", tp8, tp1,
              tp1 ? tp8 / tp1 : 0, verdict(tp1 && tp8 / tp1 >= 4));
  row("  CPU per call (us)", crew.cpu_per_call_us(), b_lib.cpu_per_call_us(), 2.00);
  std::printf("  %-24s %12.2f\n", "heap allocs per call", crew.allocs_per_call());
  waits_row(crew, &b_lib);
  std::printf("idle 10 s after a burst (%d library threads):\n", lib_threads);
  std::printf("  library threads' CPU %lld ns, wake-ups %lld; whole process CPU %lld ns  %s\n",
              static_cast<long long>(lib_idle_cpu), static_cast<long long>(lib_wakeups),
              static_cast<long long>(idle_cpu), verdict(lib_idle_cpu == 0 && lib_wakeups == 0));
  return 0;
}
