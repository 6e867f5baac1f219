// The companion link under load, with its baselines in the same run:
//   1. the real mix: a companion writes 1,000 UpdateImu lines/s over the real socket (timed until
//      the item is posted on the stream port) while the UI sends 120 HandData messages/s of 2 hands
//      x 21 landmarks through dispatch_primary (timed until the companion has read the line);
//      beside it a bare round trip of the same bytes (an UpdateImu line as written, the HandData
//      line as the companion read it), at the same rates, over a Unix-domain socket pair with an
//      echo thread. Both run as one-second blocks in one random order, so that a change of the
//      machine's load falls on both sides alike;
//   2. the peak rate companion -> UI beside a bare forwarder (read 1024 bytes, split lines, post
//      each raw line through the same post function), again as blocks in random order;
//   3. 10^6 UpdateImu lines in writes of random sizes: lost and reordered items;
//   4. the library against three baselines, each relay a process of its own talking to one
//      companion process (relay_compare.cpp): the peak rate against a forwarder, the CPU per
//      pose line at 1 kHz against a blocking reader per client, and the whole process at the
//      real mix against a minimal relay.
// The library's CPU per message is reported for each: the process's CPU minus that of the threads
// that play the companion. The machine may be shared: the load average is printed along the way.
//
// Arguments: [seconds of the mix per side, default 10]
//            [mix|peak|million|baselines|forwarder|pose|process, default all].

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "companion_peer.hpp"
#include "relay_compare.hpp"
#include "relay_harness.hpp"
#include "skyloom_core.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kStreamPort = 1;
constexpr int64_t kCallPort = 2;
constexpr int64_t kNewPort = 3;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

// ---- what the UI sees -------------------------------------------------------------------------

struct StreamRecord {
  uint32_t base = 0;                      // the sequence number of posted[0]
  std::vector<Clock::time_point> posted;  // by sequence number
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> out_of_order{0};
  std::atomic<int64_t> expected{0};
  bool check_order = false;
};
StreamRecord* g_stream = nullptr;
std::atomic<uint64_t> g_other_items{0};
std::string g_hand_line;  // a HandData line as the companion read it, for the bare round trip
std::binary_semaphore g_new_done{0};
uint64_t g_new_id = 0;

// An UpdateImu item: 00, tag 11, tag 5, count 4, then the first float is the sequence number.
bool post(Dart_Port port, Dart_CObject* object) {
  auto& data = object->value.as_external_typed_data;
  const uint8_t* b = data.data;
  if (port == kStreamPort && data.length >= 17 && b[0] == 0 && b[1] == 11 && b[5] == 5) {
    float first;
    std::memcpy(&first, b + 13, 4);
    auto seq = static_cast<int64_t>(first);
    if (StreamRecord* s = g_stream) {
      const int64_t at = seq - s->base;
      if (at >= 0 && static_cast<size_t>(at) < s->posted.size()) s->posted[at] = Clock::now();
      if (s->check_order) {
        int64_t want = s->expected.load(std::memory_order_relaxed);
        if (seq != want) s->out_of_order.fetch_add(1, std::memory_order_relaxed);
        s->expected.store(seq + 1, std::memory_order_relaxed);
      }
      s->count.fetch_add(1, std::memory_order_relaxed);
    }
  } else if (port == kNewPort) {
    std::memcpy(&g_new_id, b + 1, 8);
    g_new_done.release();
  } else if (port == kStreamPort) {
    g_other_items.fetch_add(1);
  }
  data.callback(nullptr, data.peer);
  return true;
}

void call(int32_t id, int64_t port, const std::vector<uint8_t>& args) {
  SkyBuffer buffer = skyloom_rt_alloc(static_cast<int32_t>(args.size()));
  std::memcpy(buffer.ptr, args.data(), args.size());
  dispatch_primary(id, port, buffer.ptr, buffer.len, static_cast<int32_t>(args.size()));
}

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// send_event(HandData of 2 hands x 21 landmarks), the first hand's image_width = seq.
std::vector<uint8_t> hand_message(uint64_t self, uint32_t seq) {
  return relay_bench::hand_arguments(self, seq);
}

std::string imu_line(uint32_t seq) { return relay_bench::pose_line(seq); }

uint32_t image_width_of(const std::string& line) {
  size_t at = line.find("\"image_width\":");
  return at == std::string::npos
             ? UINT32_MAX
             : static_cast<uint32_t>(std::strtoul(line.c_str() + at + 14, nullptr, 10));
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
  size_t n = 0;
};
Percentiles percentiles(std::vector<double> v) {
  Percentiles p;
  p.n = v.size();
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  p.p50 = v[v.size() / 2];
  p.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  p.max = v.back();
  return p;
}
void print(const char* what, const Percentiles& p) {
  std::printf("  %-46s n=%-6zu p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", what, p.n, p.p50, p.p99,
              p.max);
}

// Paced: call f(i) at `rate` per second for `duration`.
template <class F>
void paced(double rate, std::chrono::milliseconds duration, F f) {
  auto start = Clock::now();
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const size_t n = static_cast<size_t>(rate * duration.count() / 1000.0);
  for (size_t i = 0; i < n; ++i) {
    std::this_thread::sleep_until(start + period * i);
    f(static_cast<uint32_t>(i));
  }
}

// ---- the library set-up ----------------------------------------------------------------------

struct Service {
  uint64_t self = 0;
  std::string socket_path;
};

Service start_service() {
  char dir[] = "/tmp/skyloom-bench-XXXXXX";
  std::string folder = ::mkdtemp(dir);
  ::setenv("SKYLOOM_SOCKET_DIR", (folder + "/run").c_str(), 1);
  skyloom_rt_store_dart_post_cobject(&post);
  call(23, kNewPort, {});
  g_new_done.acquire();
  Service s{g_new_id, folder + "/run/skyloom.sock"};
  std::vector<uint8_t> args;
  put<uint64_t>(args, s.self);
  std::string port = std::to_string(kStreamPort);
  put<int32_t>(args, static_cast<int32_t>(port.size()));
  args.insert(args.end(), port.begin(), port.end());
  opaque_retain_SocketService(s.self);
  call(21, kCallPort, args);
  std::this_thread::sleep_for(50ms);
  std::vector<uint8_t> self_only;
  put<uint64_t>(self_only, s.self);
  opaque_retain_SocketService(s.self);
  call(25, kCallPort, self_only);
  return s;
}

// ---- 1. the real mix -------------------------------------------------------------------------

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The latencies and costs of one side, summed over its blocks.
struct MixTally {
  std::vector<double> in, out;  // microseconds
  size_t in_sent = 0, out_sent = 0;
  double cpu = 0;  // seconds: the library's (library blocks), or all of a bare block's
};

// A companion that writes on one thread and reads on another, as a companion does; it stays
// connected for every block of the mix.
struct MixCompanion {
  std::unique_ptr<peers::CompanionPeer> peer;
  uint32_t next_in = 0, next_out = 0;  // sequence numbers go on from block to block
};

// One block of the real mix through the library.
void library_mix_block(const Service& service, MixCompanion& c, std::chrono::milliseconds length,
                       MixTally& t) {
  const size_t in_n = static_cast<size_t>(1000 * length.count() / 1000);
  const size_t out_n = static_cast<size_t>(120 * length.count() / 1000);
  const uint32_t in_base = c.next_in, out_base = c.next_out;
  c.next_in += static_cast<uint32_t>(in_n);
  c.next_out += static_cast<uint32_t>(out_n);
  StreamRecord stream;
  stream.base = in_base;
  stream.posted.assign(in_n, Clock::time_point{});
  std::vector<Clock::time_point> wrote(in_n), sent(out_n), read(out_n);
  std::atomic<double> peer_cpu{0};
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  g_stream = &stream;

  std::thread companion_in([&] {
    const double t0 = thread_cpu_seconds();
    paced(1000, length, [&](uint32_t i) {
      std::string line = imu_line(in_base + i);
      wrote[i] = Clock::now();
      c.peer->write(line);
    });
    peer_cpu.fetch_add(thread_cpu_seconds() - t0);
  });
  std::thread companion_out([&] {
    const double t0 = thread_cpu_seconds();
    for (size_t got = 0; got < out_n;) {
      auto line = c.peer->read_line(2s);
      if (!line) break;
      uint32_t seq = image_width_of(*line) - out_base;
      if (seq < out_n) read[seq] = Clock::now();
      ++got;
    }
    peer_cpu.fetch_add(thread_cpu_seconds() - t0);
  });
  paced(120, length, [&](uint32_t i) {
    auto args = hand_message(service.self, out_base + i);
    opaque_retain_SocketService(service.self);
    sent[i] = Clock::now();
    call(24, kCallPort, args);
  });
  companion_in.join();
  companion_out.join();
  std::this_thread::sleep_for(100ms);
  g_stream = nullptr;
  t.cpu += cpu_seconds(RUSAGE_SELF) - cpu0 - peer_cpu.load();

  t.in_sent += in_n;
  t.out_sent += out_n;
  for (size_t i = 0; i < in_n; ++i)
    if (stream.posted[i] != Clock::time_point{})
      t.in.push_back(micros(stream.posted[i] - wrote[i]));
  for (size_t i = 0; i < out_n; ++i)
    if (read[i] != Clock::time_point{}) t.out.push_back(micros(read[i] - sent[i]));
}

// A socket pair whose other end echoes every byte from a thread of its own.
int echo_pair() {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::thread([fd = fds[1]] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::send(fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
    ::close(fd);
  }).detach();
  return fds[0];
}

// One block of the same bytes at the same rates: written, echoed by a thread, read back.
void bare_mix_block(std::chrono::milliseconds length, MixTally& t) {
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  auto trips = [&](double rate, const std::string& line, std::vector<double>& out) {
    int fd = echo_pair();
    std::string got;
    char buf[8192];
    paced(rate, length, [&](uint32_t) {
      auto t0 = Clock::now();
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      got.clear();
      while (got.size() < line.size()) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<size_t>(n));
      }
      out.push_back(micros(Clock::now() - t0));
    });
    ::close(fd);
  };
  std::vector<double> imu, hand;
  std::thread a([&] { trips(1000, imu_line(12345), imu); });
  std::thread b([&] { trips(120, g_hand_line, hand); });
  a.join();
  b.join();
  std::this_thread::sleep_for(10ms);  // the echo threads end
  t.cpu += cpu_seconds(RUSAGE_SELF) - cpu0;
  t.in_sent += imu.size();
  t.out_sent += hand.size();
  t.in.insert(t.in.end(), imu.begin(), imu.end());
  t.out.insert(t.out.end(), hand.begin(), hand.end());
}

void real_mix(const Service& service, int seconds, std::mt19937_64& rng) {
  MixCompanion companion;
  companion.peer = peers::CompanionPeer::connect(service.socket_path);
  if (!companion.peer) {
    std::printf("cannot connect\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(100ms);
  // Warm up, and learn the HandData line as the companion reads it for the bare side.
  {
    auto args = hand_message(service.self, UINT32_MAX);
    opaque_retain_SocketService(service.self);
    call(24, kCallPort, args);
    auto line = companion.peer->read_line(2s);
    if (!line) {
      std::printf("no HandData line arrived\n");
      std::exit(1);
    }
    g_hand_line = *line + "\n";
    companion.peer->write(imu_line(UINT32_MAX / 2));
    std::this_thread::sleep_for(50ms);
  }

  std::vector<bool> blocks(static_cast<size_t>(2 * seconds));
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = i % 2 == 0;  // true: the library
  std::shuffle(blocks.begin(), blocks.end(), rng);
  MixTally lib, bare;
  for (bool library : blocks) {
    if (library)
      library_mix_block(service, companion, 1000ms, lib);
    else
      bare_mix_block(1000ms, bare);
  }

  std::printf(
      "Real mix, %d one-second blocks per side in random order (1,000 UpdateImu/s in, "
      "120 HandData/s out at once), load %s:\n",
      seconds, load_average().c_str());
  Percentiles in = percentiles(lib.in), out = percentiles(lib.out);
  Percentiles bare_in = percentiles(bare.in), bare_out = percentiles(bare.out);
  print("library companion -> UI: write until posted", in);
  print("library UI -> companion: dispatch until read", out);
  print("bare round trip, the UpdateImu line", bare_in);
  print("bare round trip, the HandData line", bare_out);
  std::printf("  lost: in %zu, out %zu\n", lib.in_sent - lib.in.size(),
              lib.out_sent - lib.out.size());
  std::printf(
      "  p99 against the bare round trip: companion -> UI %.2fx, UI -> companion %.2fx "
      "(goal <= 2x)\n",
      in.p99 / bare_in.p99, out.p99 / bare_out.p99);
  auto per_message = [](const MixTally& t) {
    return t.cpu * 1e6 / static_cast<double>(t.in_sent + t.out_sent);
  };
  std::printf(
      "  CPU per message at the mix: library %.2f us (%.3f s over %zu messages); bare round "
      "trip, both ends and the echo, %.2f us\n",
      per_message(lib), lib.cpu, lib.in_sent + lib.out_sent, per_message(bare));
}

// ---- 2. peak rate ----------------------------------------------------------------------------

std::string imu_block(uint32_t from, uint32_t n) {
  std::string s;
  s.reserve(n * 90);
  for (uint32_t i = from; i < from + n; ++i) s += imu_line(i);
  return s;
}

struct PeakTally {
  uint64_t lines = 0;
  double seconds = 0;
  double library_cpu = 0;
  std::vector<double> rates;  // per block
};

void library_peak_block(peers::CompanionPeer& writer, const std::string& bytes, uint32_t n,
                        PeakTally& t) {
  StreamRecord stream;
  g_stream = &stream;
  const double cpu0 = cpu_seconds(RUSAGE_SELF), own0 = thread_cpu_seconds();
  auto t0 = Clock::now();
  for (size_t off = 0; off < bytes.size(); off += 65536)
    writer.write(std::string_view(bytes).substr(off, 65536));
  while (stream.count.load() < n && Clock::now() - t0 < 60s) std::this_thread::sleep_for(100us);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  t.library_cpu += cpu_seconds(RUSAGE_SELF) - cpu0 - (thread_cpu_seconds() - own0);
  g_stream = nullptr;
  t.lines += stream.count.load();
  t.seconds += seconds;
  t.rates.push_back(static_cast<double>(stream.count.load()) / seconds);
}

void bare_forwarder_block(const std::string& bytes, uint32_t n, PeakTally& t) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::atomic<uint64_t> lines{0};
  std::thread forwarder([&, fd = fds[1]] {
    char buf[1024];
    std::string carry;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::string_view data(buf, static_cast<size_t>(n));
      for (;;) {
        size_t nl = data.find('\n');
        if (nl == std::string_view::npos) break;
        carry.append(data.substr(0, nl));
        // Post the raw line as the UI would receive it: a heap copy handed over and freed.
        auto* copy = static_cast<uint8_t*>(std::malloc(carry.size() + 1));
        copy[0] = 0;
        std::memcpy(copy + 1, carry.data(), carry.size());
        Dart_CObject object{};
        object.type = Dart_CObject_kExternalTypedData;
        object.value.as_external_typed_data.type = Dart_TypedData_kUint8;
        object.value.as_external_typed_data.length = static_cast<intptr_t>(carry.size() + 1);
        object.value.as_external_typed_data.data = copy;
        object.value.as_external_typed_data.peer = copy;
        object.value.as_external_typed_data.callback = [](void*, void* peer) { std::free(peer); };
        post(99, &object);
        lines.fetch_add(1, std::memory_order_relaxed);
        carry.clear();
        data.remove_prefix(nl + 1);
      }
      carry.append(data);
    }
  });
  auto t0 = Clock::now();
  for (size_t off = 0; off < bytes.size(); off += 65536) {
    std::string_view piece = std::string_view(bytes).substr(off, 65536);
    while (!piece.empty()) {
      ssize_t w = ::send(fds[0], piece.data(), piece.size(), MSG_NOSIGNAL);
      if (w <= 0) break;
      piece.remove_prefix(static_cast<size_t>(w));
    }
  }
  while (lines.load() < n) std::this_thread::sleep_for(100us);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fds[0]);
  forwarder.join();
  ::close(fds[1]);
  t.lines += n;
  t.seconds += seconds;
  t.rates.push_back(n / seconds);
}

void peak(const Service& service, std::mt19937_64& rng) {
  constexpr uint32_t kLines = 100'000;
  constexpr int kBlocks = 6;  // per side
  auto writer = peers::CompanionPeer::connect(service.socket_path);
  std::this_thread::sleep_for(100ms);
  const std::string bytes = imu_block(0, kLines);
  std::vector<bool> blocks(2 * kBlocks);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = i % 2 == 0;
  std::shuffle(blocks.begin(), blocks.end(), rng);
  PeakTally lib, bare;
  for (bool library : blocks) {
    if (library)
      library_peak_block(*writer, bytes, kLines, lib);
    else
      bare_forwarder_block(bytes, kLines, bare);
  }
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::pair{v.front(), v.back()};
  };
  auto [lib_lo, lib_hi] = range(lib.rates);
  auto [bare_lo, bare_hi] = range(bare.rates);
  const double lib_rate = lib.lines / lib.seconds, bare_rate = bare.lines / bare.seconds;
  std::printf(
      "Peak companion -> UI, %d blocks per side of %u UpdateImu lines in 64 KiB writes, in "
      "random order, load %s:\n",
      kBlocks, kLines, load_average().c_str());
  std::printf(
      "  library %.0f items/s (blocks %.0f..%.0f), bare forwarder %.0f lines/s (blocks "
      "%.0f..%.0f)\n",
      lib_rate, lib_lo, lib_hi, bare_rate, bare_lo, bare_hi);
  std::printf("  ratio %.2f (goal >= 0.5); library CPU per message at peak: %.2f us\n",
              lib_rate / bare_rate, lib.library_cpu * 1e6 / static_cast<double>(lib.lines));
}

// ---- 3. a million lines in random pieces -----------------------------------------------------

void million(const Service& service) {
  constexpr uint32_t kN = 1'000'000;
  auto writer = peers::CompanionPeer::connect(service.socket_path);
  std::this_thread::sleep_for(100ms);
  StreamRecord stream;
  stream.check_order = true;
  g_stream = &stream;
  double peer_cpu = 0;
  double cpu0 = cpu_seconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  std::thread companion([&] {
    std::mt19937 random(42);
    std::uniform_int_distribution<size_t> size(1, 4096);
    for (uint32_t from = 0; from < kN; from += 10000) {
      std::string bytes = imu_block(from, std::min<uint32_t>(10000, kN - from));
      for (size_t off = 0; off < bytes.size();) {
        size_t n = std::min(size(random), bytes.size() - off);
        writer->write(std::string_view(bytes).substr(off, n));
        off += n;
      }
    }
    peer_cpu = thread_cpu_seconds();
  });
  companion.join();
  while (stream.count.load() < kN && Clock::now() - t0 < 120s) std::this_thread::sleep_for(1ms);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = cpu_seconds(RUSAGE_SELF) - cpu0 - peer_cpu;
  g_stream = nullptr;
  std::printf(
      "10^6 UpdateImu lines in writes of 1..4096 bytes: received %llu, lost %llu, "
      "out of order %llu, %.2f s\n",
      static_cast<unsigned long long>(stream.count.load()),
      static_cast<unsigned long long>(kN - std::min<uint64_t>(kN, stream.count.load())),
      static_cast<unsigned long long>(stream.out_of_order.load()), seconds);
  std::printf(
      "  library CPU per message: %.2f us (process CPU %.2f s minus the companion's %.2f s)\n",
      cpu * 1e6 / kN, cpu + peer_cpu, peer_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--relay-host")
    return relay_bench::host_library(argc - 1, argv + 1);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string only = argc > 2 ? argv[2] : "";
  const uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  std::printf("load average before: %s (%u processors), seed %llu\n", load_average().c_str(),
              std::thread::hardware_concurrency(), static_cast<unsigned long long>(seed));
  Service service = start_service();
  std::this_thread::sleep_for(200ms);

  if (only.empty() || only == "mix") real_mix(service, seconds, rng);
  if (only.empty() || only == "peak") peak(service, rng);
  if (only.empty() || only == "million") million(service);
  if (only.empty() || only == "baselines" || only == "forwarder" || only == "pose" ||
      only == "process") {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    relay_bench::compare_relays(self, std::filesystem::path(self).parent_path().string(), seconds,
                                only == "baselines" ? "" : only, rng);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the runtime's threads never join
}
