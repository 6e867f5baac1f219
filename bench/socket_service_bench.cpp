// The companion link under load, with its baselines in the same run:
//   1. the real mix for 10 s: a companion writes 1,000 UpdateImu lines/s over the real socket
//      (timed until the item is posted on the stream port) while the UI sends 120 HandData
//      messages/s of 2 hands x 21 landmarks through dispatch_primary (timed until the companion
//      has read the line); beside it a bare round trip of the same bytes (an UpdateImu line as
//      written, the HandData line as the companion read it), at the same rates, over a
//      Unix-domain socket pair with an echo thread;
//   2. the peak rate companion -> UI beside a bare forwarder (read 1024 bytes, split lines, post
//      each raw line);
//   3. 10^6 UpdateImu lines in writes of random sizes: lost and reordered items, and the
//      library's CPU time per message (process CPU minus the companion thread's).
// The machine may be shared: the load average is printed before and after.

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "companion_peer.hpp"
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
      if (seq >= 0 && static_cast<size_t>(seq) < s->posted.size()) s->posted[seq] = Clock::now();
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
  std::vector<uint8_t> a;
  put<uint64_t>(a, self);
  put<int32_t>(a, 11);
  put<int32_t>(a, 2);
  for (int hand = 0; hand < 2; ++hand) {
    put<float>(a, 0.9375f);
    put<int32_t>(a, 21);
    for (int i = 0; i < 21; ++i) {
      for (float v : {0.1f * i, 0.2f + 0.01f * i, -0.03125f * i, 0.99f}) put<float>(a, v);
    }
    put<uint32_t>(a, hand == 0 ? seq : 640);
    put<uint32_t>(a, 480);
    put<uint8_t>(a, hand == 0);
  }
  return a;
}

std::string imu_line(uint32_t seq) {
  char line[160];
  std::snprintf(line, sizeof line,
                "{\"GlassesFusionEvent\":{\"UpdateImu\":[[%u,0.7071068,-0.0012345,0.7071],"
                "[0.012,-9.80665,0.25]]}}\n",
                seq);
  return line;
}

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

struct P99s {
  double in = 0, out = 0;
};

P99s real_mix(const Service& service, std::chrono::milliseconds duration) {
  // One companion writes on one thread and reads on another, as a companion does.
  auto companion = peers::CompanionPeer::connect(service.socket_path);
  peers::CompanionPeer* writer = companion.get();
  peers::CompanionPeer* reader = companion.get();
  if (!companion) {
    std::printf("cannot connect\n");
    std::exit(1);
  }
  std::this_thread::sleep_for(100ms);
  const size_t in_n = static_cast<size_t>(1000 * duration.count() / 1000);
  const size_t out_n = static_cast<size_t>(120 * duration.count() / 1000);
  StreamRecord stream;
  stream.posted.assign(in_n, Clock::time_point{});
  g_stream = &stream;
  std::vector<Clock::time_point> wrote(in_n), sent(out_n), read(out_n);

  std::thread companion_in([&] {
    paced(1000, duration, [&](uint32_t i) {
      std::string line = imu_line(i);
      wrote[i] = Clock::now();
      writer->write(line);
    });
  });
  std::thread companion_out([&] {
    for (size_t got = 0; got < out_n;) {
      auto line = reader->read_line(2s);
      if (!line) break;
      uint32_t seq = image_width_of(*line);
      if (seq < out_n) read[seq] = Clock::now();
      if (got == 0) g_hand_line = *line + "\n";
      ++got;
    }
  });
  paced(120, duration, [&](uint32_t i) {
    auto args = hand_message(service.self, i);
    opaque_retain_SocketService(service.self);
    sent[i] = Clock::now();
    call(24, kCallPort, args);
  });
  companion_in.join();
  companion_out.join();
  std::this_thread::sleep_for(200ms);
  g_stream = nullptr;

  std::vector<double> in_lat, out_lat;
  for (size_t i = 0; i < in_n; ++i)
    if (stream.posted[i] != Clock::time_point{})
      in_lat.push_back(micros(stream.posted[i] - wrote[i]));
  for (size_t i = 0; i < out_n; ++i)
    if (read[i] != Clock::time_point{}) out_lat.push_back(micros(read[i] - sent[i]));
  std::printf("Real mix, %lld s (1,000 UpdateImu/s in, 120 HandData/s out at once):\n",
              static_cast<long long>(duration.count() / 1000));
  Percentiles in = percentiles(in_lat), out = percentiles(out_lat);
  print("companion -> UI: write until posted", in);
  print("UI -> companion: dispatch until read", out);
  std::printf("  lost: in %zu, out %zu\n", in_n - in_lat.size(), out_n - out_lat.size());
  return {in.p99, out.p99};
}

// The same bytes at the same rates: written, echoed by a thread, read back.
P99s bare_round_trips(std::chrono::milliseconds duration) {
  auto echo_pair = [] {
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
  };
  auto trips = [&](double rate, const std::string& line, std::vector<double>& out) {
    int fd = echo_pair();
    std::string got;
    char buf[8192];
    paced(rate, duration, [&](uint32_t) {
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
  std::printf("Bare round trips, same bytes and rates, Unix socket pair + echo thread:\n");
  Percentiles in = percentiles(imu), out = percentiles(hand);
  print("UpdateImu line", in);
  print("HandData line (the bytes the companion read)", out);
  return {in.p99, out.p99};
}

// ---- 2. peak rate ----------------------------------------------------------------------------

std::string imu_block(uint32_t from, uint32_t n) {
  std::string s;
  s.reserve(n * 90);
  for (uint32_t i = from; i < from + n; ++i) s += imu_line(i);
  return s;
}

double library_peak(const Service& service, uint32_t n) {
  auto writer = peers::CompanionPeer::connect(service.socket_path);
  std::this_thread::sleep_for(100ms);
  StreamRecord stream;
  g_stream = &stream;
  std::string bytes = imu_block(0, n);
  auto t0 = Clock::now();
  for (size_t off = 0; off < bytes.size(); off += 65536)
    writer->write(std::string_view(bytes).substr(off, 65536));
  while (stream.count.load() < n && Clock::now() - t0 < 60s) std::this_thread::sleep_for(100us);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  g_stream = nullptr;
  return stream.count.load() / seconds;
}

double bare_forwarder_peak(uint32_t n) {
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
  std::string bytes = imu_block(0, n);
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
  return n / seconds;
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
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    peer_cpu = ts.tv_sec + ts.tv_nsec / 1e9;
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
  auto duration = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) * 1000 : 10000);
  std::printf("load average before: %s (%u processors)\n", load_average().c_str(),
              std::thread::hardware_concurrency());
  Service service = start_service();
  std::this_thread::sleep_for(200ms);

  P99s mix = real_mix(service, duration);
  P99s round_trip = bare_round_trips(duration);
  std::printf("  p99 against the bare round trip: companion -> UI %.2fx, UI -> companion %.2fx\n",
              mix.in / round_trip.in, mix.out / round_trip.out);

  const uint32_t peak_n = 300'000;
  double lib = library_peak(service, peak_n);
  double bare = bare_forwarder_peak(peak_n);
  std::printf("Peak companion -> UI (%u UpdateImu lines in 64 KiB writes):\n", peak_n);
  std::printf("  library %.0f items/s, bare forwarder %.0f lines/s, ratio %.2f\n", lib, bare,
              lib / bare);

  million(service);
  std::printf("load average after: %s\n", load_average().c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the runtime's threads never join
}
