// Baseline of the whole process at the real mix: a minimal relay. One worker thread takes the
// UI's calls in order (answering the small ones, and writing each HandData as one JSON line to
// every client), one blocking reader thread per client parses pose lines by hand and posts the
// same 46-byte item the library posts; any other line goes through the library's parser.

#include <charconv>
#include <condition_variable>
#include <deque>

#include "api/codec_services.hpp"
#include "api/service_sinks.hpp"
#include "relay_baseline.hpp"
#include "relay_harness.hpp"

namespace {

using namespace relay_bench;
using namespace skyloom;

// `count` numbers separated by commas, then `end`.
bool numbers(const char*& p, const char* last, float* out, size_t count, std::string_view end) {
  // Moves p past what it has read. For "1,2,3,4],[" with a count of 4, the loop takes the numbers
  // and three commas, and the rest must equal `end`. from_chars skips no spaces, so "1, 2" fails.
  // After a failure, p and out may be partly changed.
  for (size_t i = 0; i < count; ++i) {
    auto [next, ec] = std::from_chars(p, last, out[i]);
    if (ec != std::errc()) return false;
    p = next;
    if (i + 1 < count) {
      if (p == last || *p != ',') return false;
      ++p;
    }
  }
  // The length is compared first, so the view never reaches past `last`.
  if (static_cast<size_t>(last - p) < end.size() || std::string_view(p, end.size()) != end)
    return false;
  p += end.size();
  return true;
}

// {"GlassesFusionEvent":{"UpdateImu":[[a,b,c,d],[e,f,g]]}} as the companion writes it.
bool parse_pose(std::string_view line, float (&first)[4], float (&second)[3]) {
  constexpr std::string_view kHead = "{\"GlassesFusionEvent\":{\"UpdateImu\":[[";
  if (!line.starts_with(kHead)) return false;
  const char* p = line.data() + kHead.size();
  const char* last = line.data() + line.size();
  // The first call stops right behind "],[", where the second list starts. False only means that
  // the line is not in this exact form; listen then tries the library's parser.
  if (!numbers(p, last, first, 4, "],[") || !numbers(p, last, second, 3, "]]}}")) return false;
  while (p != last && (*p == ' ' || *p == '\r')) ++p;
  return p == last;
}

// Owns a copy of the arguments, because call returns before the worker reads them.
struct Job {
  int32_t id;
  int64_t port;
  std::vector<uint8_t> args;
};

// The harness's threads queue jobs, the worker takes them, and the readers post what clients send.
// jobs_mutex_ and clients_mutex_ are never held together, so their order cannot deadlock.
class MinimalRelay final : public Relay {
 public:
  std::string listen(const std::string& folder) override {
    skyloom_rt_store_dart_post_cobject(&record_post);
    // The detached worker uses this object until the process ends. Each listen starts another
    // worker, so calls stay in order only with a single listen.
    std::thread([this] { work(); }).detach();
    std::string path = folder + "/minimal.sock";
    serve_clients(path, [this](int fd) {
      {
        std::lock_guard lock(clients_mutex_);
        // Added before the first read, so HandData handled from then on goes to this client too.
        // The lock ends with the block and is not held while reading.
        clients_.push_back(fd);
      }
      bridge::EventSink sink = bridge::EventSink::on_port(kStreamPort);
      api::ClientMessage message;
      read_lines<65536>(fd, [&](std::string_view line) {
        float first[4], second[3];
        if (parse_pose(line, first, second)) {
          uint8_t item[kPoseItemBytes];
          encode_pose_item(item, first, second);
          post_bytes(kStreamPort, item, sizeof item);
        } else if (!line.empty() && api::client_message_read_json(line, message)) {
          api::client_message_sink_add(sink, message);
        }
      });
    });
    return path;
  }

  void call(int32_t id, int64_t port, const std::vector<uint8_t>& args) override {
    {
      std::lock_guard lock(jobs_mutex_);
      // ui_load calls from two threads, so the queue needs the lock.
      jobs_.push_back({id, port, args});
    }
    jobs_ready_.notify_one();
  }
  // A placeholder: the worker reads past the handle and does not use it.
  uint64_t self() const override { return 1; }

 private:
  void work() {
    std::string line;
    for (;;) {
      Job job;
      {
        std::unique_lock lock(jobs_mutex_);
        jobs_ready_.wait(lock, [&] { return !jobs_.empty(); });
        // Taken out under the lock but handled after it, so slow sends do not hold up call.
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (job.id == kIsRunning) {
        const uint8_t result[] = {0, 1};
        post_bytes(job.port, result, sizeof result);
      } else if (job.id == kSendEvent) {
        bridge::WireReader reader(job.args.data(), job.args.size(),
                                  static_cast<int32_t>(job.args.size()));
        (void)reader.read_u64();  // the handle
        api::ServerMessage message = bridge::Wire<api::ServerMessage>::decode(reader);
        line.clear();
        api::append_server_message_json(line, message);
        line.push_back('\n');
        // Held to the end of this branch, so a new client is added before or after a whole
        // message, not in the middle of it.
        std::lock_guard lock(clients_mutex_);
        for (int fd : clients_) {
          for (std::string_view rest = line; !rest.empty();) {
            // send may accept only part of the line, so the loop goes on with the rest. With
            // MSG_NOSIGNAL a closed peer gives an error instead of a signal that ends the process.
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(static_cast<size_t>(n));
          }
        }
        const uint8_t result[] = {0};
        // Posted after the loop over the clients, so the result follows the writes.
        post_bytes(job.port, result, sizeof result);
      }
    }
  }

  std::mutex jobs_mutex_;
  std::condition_variable jobs_ready_;
  std::deque<Job> jobs_;
  std::mutex clients_mutex_;
  std::vector<int> clients_;
};

}  // namespace

int main(int argc, char** argv) {
  MinimalRelay relay;
  return run_relay(relay, argc, argv);
}
