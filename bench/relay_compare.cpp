// The library against the three baselines, each relay a process of its own beside one companion
// process: peak rate companion -> UI against the forwarder, CPU per pose line at 1 kHz against
// the blocking relay, and the whole process at the real mix against the minimal relay. Blocks
// of the two sides of each comparison run in one random order.

#include "relay_compare.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relay_harness.hpp"

// Passed to posix_spawn, so the companion and every relay inherit this process's environment.
extern char** environ;

namespace relay_bench {
namespace {

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  // Cuts at the third space, which keeps the three averages: "0.10 0.20 0.30 1/234 567" becomes
  // "0.10 0.20 0.30". With no line read, the searches find nothing and the result is an empty
  // string.
  return line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1));
}

// A process driven through its standard input and output, one line each way.
class Child {
 public:
  // Takes the arguments by value because argv needs writable char pointers into strings that live
  // until the spawn. The program name goes in before any pointer is taken, since an insertion
  // afterwards would move the strings.
  Child(const std::string& program, std::vector<std::string> args) {
    int to[2], from[2];
    // Close-on-exec keeps these ends out of children started later. If a later child held the
    // write end of this one's input, closing it here would bring no end of file and the destructor
    // would wait for ever. The duplicates made on descriptors 0 and 1 do not carry the flag, so
    // the child keeps those two.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    std::vector<char*> argv;
    args.insert(args.begin(), program);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    to_ = ::fdopen(to[1], "w");
    from_ = ::fdopen(from[0], "r");
  }
  ~Child() {
    // The order matters: end of input is what tells the child to finish, so it must come before
    // the wait. The child's output stays open until it has exited, so a last line it writes does
    // not hit a closed pipe.
    std::fclose(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
  }

  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    // A stream on a pipe is fully buffered; without the flush the request would stay here while
    // answer() waits for a reply to it.
    std::fflush(to_);
  }
  // The next answer that starts with `verb`, and its words after it; other lines pass to stderr.
  std::istringstream answer(const std::string& verb) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, from_)) {
      std::string line(buffer);
      if (line.rfind(verb, 0) == 0) return std::istringstream(line.substr(verb.size()));
      std::fputs(line.c_str(), stderr);
    }
    // Reached at end of file, when the child has closed its output. The run stops here because a
    // block with one side gone has no result to compare.
    std::fprintf(stderr, "a relay process ended early\n");
    std::exit(1);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

struct Side {
  const char* name;
  Child* process;
  // Index into the companion's list, which only grows: the library connects first and gets 0, and
  // in a full run the forwarder, blocking and minimal relays get 1, 2 and 3.
  size_t connection;  // the companion's
};

struct Tally {
  double cpu = 0;      // seconds
  double seconds = 0;  // of the blocks' spans (peak) or lengths
  uint64_t lines = 0;  // pose lines posted
  uint64_t sent = 0;   // pose lines written
  std::vector<double> rates;
  std::vector<double> pose, hand, call;  // microseconds
  uint64_t hands = 0, hands_read = 0, calls = 0, calls_done = 0;
};

// Zero in a time array means that the event did not happen, which latencies() and the search for
// the last post rely on. Must run before either process is told of the block, or it would wipe
// marks of the block itself.
void reset(Shared& s) {
  s.posted = 0;
  s.calls_done = 0;
  s.hands_read = 0;
  s.other_items = 0;
  std::fill(std::begin(s.pose_written), std::end(s.pose_written), 0);
  std::fill(std::begin(s.pose_posted), std::end(s.pose_posted), 0);
  std::fill(std::begin(s.hand_sent), std::end(s.hand_sent), 0);
  std::fill(std::begin(s.hand_read), std::end(s.hand_read), 0);
  std::fill(std::begin(s.call_sent), std::end(s.call_sent), 0);
  std::fill(std::begin(s.call_done), std::end(s.call_done), 0);
}

// Pairs the two times of item i, in nanoseconds, and appends the difference in microseconds:
// 5,000,000 to 5,042,500 gives 42.5. An item that lacks either time is left out, so losses show in
// the counts and not in the percentiles.
void latencies(const int64_t* from, const int64_t* to, size_t n, std::vector<double>& out) {
  for (size_t i = 0; i < n; ++i)
    if (from[i] != 0 && to[i] != 0) out.push_back(static_cast<double>(to[i] - from[i]) / 1e3);
}

// One block of `kind` on one side.
void block(const std::string& kind, int ms, size_t lines, Side& side, Child& companion, Tally& t) {
  Shared& s = shared();
  reset(s);
  side.process->send("block " + kind + " " + std::to_string(ms) + " " + std::to_string(lines));
  // The companion is told to write only after the relay has answered, so the relay has taken up
  // the block before its first line comes.
  side.process->answer("ready");
  companion.send("block " + kind + " " + std::to_string(side.connection) + " " +
                 std::to_string(ms) + " " + std::to_string(lines));
  int64_t first = 0;
  companion.answer("done ") >> first;
  double cpu = 0;
  side.process->answer("done ") >> cpu;
  // Read only after both processes have reported the block done.
  const uint64_t posted = s.posted.load();
  t.cpu += cpu;
  t.lines += posted;
  t.sent += lines;
  if (kind == "peak") {
    // Searches the whole array and not just the last index, since the last line may be lost;
    // unused entries are zero and cannot win.
    const int64_t last = *std::max_element(std::begin(s.pose_posted), std::end(s.pose_posted));
    // Runs from just before the companion's first write to the relay's last post. With 50,000
    // items and 0.25 s between the two, the block's rate is 200,000 items per second.
    const double span = static_cast<double>(last - first) / 1e9;
    t.seconds += span;
    t.rates.push_back(static_cast<double>(posted) / span);
    return;
  }
  // Paced blocks count with their nominal length, not a measured one: 1000 ms adds 1 s.
  t.seconds += ms / 1000.0;
  latencies(s.pose_written, s.pose_posted, lines, t.pose);
  if (kind != "mix") return;
  // The numbers expected from the rates, not those seen: at 120 per second, a block of 1000 ms
  // expects 120. The report takes what arrived from these to get the losses.
  const auto hands = static_cast<size_t>(kHandRate * ms / 1000);
  const auto calls = static_cast<size_t>(kCallRate * ms / 1000);
  latencies(s.hand_sent, s.hand_read, hands, t.hand);
  latencies(s.call_sent, s.call_done, calls, t.call);
  t.hands += hands;
  t.hands_read += s.hands_read.load();
  t.calls += calls;
  t.calls_done += s.calls_done.load();
}

// Both sides' blocks, `count` each, in one random order.
void run_blocks(const std::string& kind, int ms, size_t lines, int count, Side& library,
                Side& baseline, Child& companion, std::mt19937_64& rng, Tally& lib, Tally& base) {
  std::vector<bool> order(static_cast<size_t>(2 * count));
  // Alternating values give exactly `count` blocks to each side before the shuffle: a count of 6
  // makes 12 entries, 6 of them true.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i % 2 == 0;
  std::shuffle(order.begin(), order.end(), rng);
  for (bool is_library : order) {
    if (is_library)
      block(kind, ms, lines, library, companion, lib);
    else
      block(kind, ms, lines, baseline, companion, base);
  }
}

struct Spread {
  double p50 = 0, p99 = 0;
};
// Sorts its own copy, so the caller's samples keep their order. With 200 samples p50 is the one at
// index 100 and p99 the one at index 198; without samples both are 0.
Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void print_latency(const char* what, const std::vector<double>& lib,
                   const std::vector<double>& base) {
  // Only the library's sample count is printed; the baseline's may differ when items were lost.
  Spread l = spread(lib), b = spread(base);
  std::printf("  %-24s library p50 %7.1f p99 %8.1f us (n=%zu); baseline p50 %7.1f p99 %8.1f us\n",
              what, l.p50, l.p99, lib.size(), b.p50, b.p99);
}

}  // namespace

// One companion and one library process serve all the comparisons, while each baseline lives only
// for its own. An empty `only` runs all three; otherwise it names one. All draw from the same
// generator, so leaving one out changes the block order of those after it.
void compare_relays(const std::string& self, const std::string& dir, int seconds,
                    const std::string& only, std::mt19937_64& rng) {
  // A writable array, because mkdtemp puts the final name in place of the X characters.
  char folder_template[] = "/tmp/skyloom-relays-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string shared_path = folder + "/shared";
  // Mapped before any child starts, since each child is given this path as its argument. The times
  // and counts travel through this memory; the pipes carry only commands and short answers.
  if (!map_shared(shared_path, true)) {
    std::fprintf(stderr, "cannot map %s\n", shared_path.c_str());
    std::exit(1);
  }
  // Declared before the relays and so destroyed after them.
  Child companion(dir + "/relay_companion", {shared_path});
  // Brings a relay up and joins the companion to it. The relay must name its socket first, because
  // the companion connects to that path. Both read the path as one word, so it must not contain a
  // space.
  auto start = [&](Child& c, const char* name) {
    c.send("listen " + folder);
    std::string path;
    c.answer("socket ") >> path;
    companion.send("connect " + path);
    size_t index = 0;
    companion.answer("connected ") >> index;
    return Side{name, &c, index};
  };
  // The library's side is this same program, started again with another argument.
  Child library_process(self, {"--relay-host", shared_path});
  Side library = start(library_process, "library");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  if (only.empty() || only == "forwarder") {
    Child process(dir + "/relay_forwarder_baseline", {shared_path});
    Side forwarder = start(process, "forwarder");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string before = load_average();
    constexpr int kBlocks = 6;
    Tally lib, base;
    run_blocks("peak", 0, kMaxPose, kBlocks, library, forwarder, companion, rng, lib, base);
    auto range = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return std::pair{v.front(), v.back()};
    };
    auto [ll, lh] = range(lib.rates);
    auto [bl, bh] = range(base.rates);
    // All lines over all seconds, not the mean of the block rates: 100 lines in 1 s and 100 in 3 s
    // give 50 per second, where the mean of the rates would be about 67.
    const double lr = static_cast<double>(lib.lines) / lib.seconds;
    const double br = static_cast<double>(base.lines) / base.seconds;
    std::printf(
        "Peak companion -> UI against the forwarder (64 KiB reads, simdjson on-demand, the same "
        "item), %d blocks per side of %zu pose lines in 64 KiB writes, load %s -> %s:\n",
        kBlocks, kMaxPose, before.c_str(), load_average().c_str());
    std::printf("  library %.0f items/s (blocks %.0f..%.0f), forwarder %.0f (blocks %.0f..%.0f)\n",
                lr, ll, lh, br, bl, bh);
    std::printf(
        "  ratio %.2fx (goal >= 1x); CPU per line: library %.2f us, forwarder %.2f us; "
        "lost: library %llu, forwarder %llu\n",
        lr / br, lib.cpu * 1e6 / static_cast<double>(lib.lines),
        base.cpu * 1e6 / static_cast<double>(base.lines),
        static_cast<unsigned long long>(lib.sent - lib.lines),
        static_cast<unsigned long long>(base.sent - base.lines));
  }

  if (only.empty() || only == "pose") {
    Child process(dir + "/relay_blocking_baseline", {shared_path});
    Side blocking = start(process, "blocking");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string before = load_average();
    Tally lib, base;
    const size_t lines = static_cast<size_t>(kPoseRate);
    // Each block lasts one second, so `seconds` is also the number of blocks per side, and the
    // comparison takes at least twice that long.
    run_blocks("pose", 1000, lines, seconds, library, blocking, companion, rng, lib, base);
    const double l = lib.cpu * 1e6 / static_cast<double>(lib.lines);
    const double b = base.cpu * 1e6 / static_cast<double>(base.lines);
    std::printf(
        "CPU per pose line at 1 kHz against a blocking reader thread per client, %d one-second "
        "blocks per side, load %s -> %s:\n",
        seconds, before.c_str(), load_average().c_str());
    std::printf(
        "  library %.2f us, blocking relay %.2f us per line (every thread of the process): "
        "%.2fx (goal <= 1.2x)\n",
        l, b, l / b);
    print_latency("pose write -> posted", lib.pose, base.pose);
  }

  if (only.empty() || only == "process") {
    Child process(dir + "/relay_minimal_baseline", {shared_path});
    Side minimal = start(process, "minimal");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string before = load_average();
    Tally lib, base;
    const size_t lines = static_cast<size_t>(kPoseRate);
    run_blocks("mix", 1000, lines, seconds, library, minimal, companion, rng, lib, base);
    // Per second and not per line, because the mix has three kinds of traffic: 0.05 s of CPU in a
    // block of 1 s is printed as 50 ms/s.
    const double l = lib.cpu / lib.seconds, b = base.cpu / base.seconds;
    std::printf(
        "The whole process at the real mix (1,000 pose lines/s in, 120 HandData/s out, 1,000 "
        "is_running calls/s; the companion a process of its own) against the minimal relay, %d "
        "one-second blocks per side, load %s -> %s:\n",
        seconds, before.c_str(), load_average().c_str());
    std::printf(
        "  CPU of every thread: library %.1f ms/s, minimal relay %.1f ms/s: %.2fx (goal <= "
        "1.1x)\n",
        l * 1e3, b * 1e3, l / b);
    print_latency("pose write -> posted", lib.pose, base.pose);
    print_latency("HandData call -> read", lib.hand, base.hand);
    print_latency("is_running call -> result", lib.call, base.call);
    std::printf(
        "  lost: library pose %llu, HandData %llu, calls %llu; minimal pose %llu, HandData "
        "%llu, calls %llu\n",
        static_cast<unsigned long long>(lib.sent - lib.lines),
        static_cast<unsigned long long>(lib.hands - lib.hands_read),
        static_cast<unsigned long long>(lib.calls - lib.calls_done),
        static_cast<unsigned long long>(base.sent - base.lines),
        static_cast<unsigned long long>(base.hands - base.hands_read),
        static_cast<unsigned long long>(base.calls - base.calls_done));
  }
  // Puts the report out before the destructors below wait for the companion and the library
  // process to exit.
  std::fflush(stdout);
}

// ---- the library's side: a process that hosts it as the UI does --------------------------

namespace {

// Appends the value's bytes in the machine's own order, with no padding. The copy through memcpy
// is valid for any trivially copyable type.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

class LibraryRelay final : public Relay {
 public:
  std::string listen(const std::string& folder) override {
    ::setenv("SKYLOOM_SOCKET_DIR", (folder + "/run").c_str(), 1);
    // Must come before the first dispatch, since results, the new handle among them, arrive
    // through this function.
    skyloom_rt_store_dart_post_cobject(&record_post);
    dispatch(kSocketNew, kNewPort, {});
    // Waits for the handle, because call() retains self_ and every argument list below begins with
    // it.
    self_ = await_new_handle();
    std::vector<uint8_t> args;
    put<uint64_t>(args, self_);
    std::string port = std::to_string(kStreamPort);
    // The stream's port goes as decimal text after its length: 8 bytes of handle, 4 of length,
    // then the digits, so a three-digit port makes 15 bytes.
    put<int32_t>(args, static_cast<int32_t>(port.size()));
    args.insert(args.end(), port.begin(), port.end());
    call(kClientMessages, kHandPort, args);
    // The call above is not waited for; the pause gives the subscription time to take hold before
    // the server starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<uint8_t> self_only;
    put<uint64_t>(self_only, self_);
    call(kStartServer, kHandPort, self_only);
    // Lies in the directory set through the environment above, so the two must be changed
    // together.
    return folder + "/run/skyloom.sock";
  }
  // The reference is taken on self_, whatever `args` holds, so the caller must have put that same
  // handle first in `args`.
  void call(int32_t id, int64_t port, const std::vector<uint8_t>& args) override {
    opaque_retain_SocketService(self_);  // the call takes one reference
    dispatch(id, port, args);
  }
  uint64_t self() const override { return self_; }

 private:
  // Used directly only for creating the service, when there is no handle to retain yet. The
  // buffer's own length and the number of argument bytes are passed separately, and the buffer is
  // not touched here after the call. The copy is skipped for no arguments, where data() may be
  // null.
  static void dispatch(int32_t id, int64_t port, const std::vector<uint8_t>& args) {
    SkyBuffer buffer = skyloom_rt_alloc(static_cast<int32_t>(args.size()));
    if (!args.empty()) std::memcpy(buffer.ptr, args.data(), args.size());
    dispatch_primary(id, port, buffer.ptr, buffer.len, static_cast<int32_t>(args.size()));
  }
  // Stays 0 until listen() has received the handle.
  uint64_t self_ = 0;
};

}  // namespace

// Goes through the same run_relay as the blocking baseline, so both answer the same commands.
int host_library(int argc, char** argv) {
  LibraryRelay relay;
  return run_relay(relay, argc, argv);
}

}  // namespace relay_bench
