#pragma once
// The harness of the relay comparison: socket_service_bench drives a companion process and
// several relay processes (the library as the UI's process hosts it, and baselines written by
// hand) one block at a time, in random order. Every relay process runs the same harness: a
// control loop on its standard input and output, the same UI load and the same post function,
// which records what reaches the UI. Times are the monotonic clock's, shared by all processes
// of the machine, and go into one shared memory file.
//
// Control lines, answered one line each:
//   relay:     "listen <folder>" -> "socket <path>"
//              "block <peak|pose|mix> <ms> <pose lines>" -> "ready", later "done <cpu s> <last
//              post>"
//   companion: "connect <path>" -> "connected <index>"
//              "block <peak|pose|mix> <index> <ms> <pose lines>" -> "done <first write>"
// Each process ends when its standard input does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "skyloom_core.h"

namespace relay_bench {

inline int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Most pose lines in one block: a peak block writes this many at once.
inline constexpr size_t kMaxPose = 100'000;
inline constexpr size_t kMaxHand = 4'000;
inline constexpr size_t kMaxCall = 40'000;

// The rates of the real mix, per second.
inline constexpr double kPoseRate = 1000;
inline constexpr double kHandRate = 120;
inline constexpr double kCallRate = 1000;

// The UI's ports: the companion's stream, send_event's results, new's result, and one port per
// small call, so that each result is matched with its call.
inline constexpr int64_t kStreamPort = 1;
inline constexpr int64_t kHandPort = 2;
inline constexpr int64_t kNewPort = 3;
inline constexpr int64_t kCallBase = 1'000'000;

// The call ids of the UI's side.
inline constexpr int32_t kSocketNew = 23;
inline constexpr int32_t kClientMessages = 21;
inline constexpr int32_t kStartServer = 25;
inline constexpr int32_t kSendEvent = 24;
inline constexpr int32_t kIsRunning = 22;

// One block's records, reset by the driver before the block. Indexes are sequence numbers
// within the block: a pose line's first number, a HandData's first image_width, a call's port.
struct Shared {
  std::atomic<uint64_t> posted;  // pose items that reached the UI
  std::atomic<uint64_t> calls_done;
  std::atomic<uint64_t> hands_read;
  std::atomic<uint64_t> other_items;
  int64_t pose_written[kMaxPose];
  int64_t pose_posted[kMaxPose];
  int64_t hand_sent[kMaxHand];
  int64_t hand_read[kMaxHand];
  int64_t call_sent[kMaxCall];
  int64_t call_done[kMaxCall];
};

// The file mapped shared; the driver creates it.
Shared* map_shared(const std::string& path, bool create);
Shared& shared();

// The companion's pose line with the sequence number as its first value, with its line end.
std::string pose_line(uint32_t seq);
// The UI's send_event arguments: the handle, then a HandData of 2 hands x 21 landmarks whose
// first image_width is the sequence number.
std::vector<uint8_t> hand_arguments(uint64_t self, uint32_t seq);

// The item that reaches the UI for a pose line: ResultOk, ClientMessage 11, FusionEvent 5, the
// four and the three numbers (46 bytes). Baselines that make it by hand write the same bytes.
inline constexpr size_t kPoseItemBytes = 46;
void encode_pose_item(uint8_t* out, const float (&first)[4], const float (&second)[3]);
// Posts the bytes to the port as the library posts: external typed data freed by its callback.
void post_bytes(int64_t port, const uint8_t* bytes, size_t size);

// The UI runtime's post function: records what arrived and frees it.
bool record_post(Dart_Port port, Dart_CObject* object);
// The handle in the result that reached kNewPort, waiting for it.
uint64_t await_new_handle();

// What a relay under test gives the harness.
class Relay {
 public:
  virtual ~Relay() = default;
  // Starts serving in the folder; the path companions connect to.
  virtual std::string listen(const std::string& folder) = 0;
  // One UI call as the UI makes it: the arguments in wire form, the result to the port.
  virtual void call(int32_t id, int64_t port, const std::vector<uint8_t>& args) = 0;
  // The handle in front of the arguments of a call on the relay.
  virtual uint64_t self() const = 0;
};

// The relay process's control loop. argv[1] is the shared file.
int run_relay(Relay& relay, int argc, char** argv);

}  // namespace relay_bench
