// The companion link through the exports: rows 21-26 driven as the UI drives them, against
// companion peers on the real Unix-domain socket. Checks the exact bytes of the stream and the
// lines each peer receives. Each case points the socket folder at a fresh folder.

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_bytes.hpp"
#include "companion_peer.hpp"
#include "fake_dart.hpp"

namespace fake_ui {
namespace {

using peers::CompanionPeer;
namespace fs = std::filesystem;

constexpr int32_t kClientMessages = 21, kIsRunning = 22, kNew = 23, kSendEvent = 24,
                  kStartServer = 25, kStopServer = 26;

uint64_t read_u64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// Stream items: ResultOk and the ClientMessage, ResultError and the text.
Bytes item(int32_t tag, const Bytes& payload = {}) { return cat({kOk, i32_bytes(tag), payload}); }
Bytes error_item(std::string_view text) { return cat({{0x01}, wire_text(text)}); }
const Bytes kConnected = item(2);
const Bytes kDisconnected = item(3);
const Bytes kShutdown = error_item("Server shutdown");
const Bytes kStreamClosed = {0x02};

Bytes f32s(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) out = cat({out, f32_bytes(v)});
  return out;
}

// ServerMessage arguments: the tag and the payload.
Bytes server_message(int32_t tag, const Bytes& payload = {}) {
  return cat({i32_bytes(tag), payload});
}

class SocketServiceAbi : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/skyloom-sock-XXXXXX";
    dir_ = ::mkdtemp(name);
    ::setenv("SKYLOOM_SOCKET_DIR", (dir_ + "/run").c_str(), 1);
    install_fake_dart();
  }
  void TearDown() override {
    // The peers are gone: let the readers see it before the process exits under them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string socket_path() const { return dir_ + "/run/skyloom.sock"; }

  static void retain(uint64_t self) {
    reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_retain_SocketService"))(self);
  }
  static void release(uint64_t self) {
    reinterpret_cast<void (*)(uint64_t)>(core_symbol("opaque_release_SocketService"))(self);
  }
  // A method call as the UI makes it: it retains the object for the reference the call takes.
  static Bytes call(int32_t id, uint64_t self, const Bytes& args = {}) {
    retain(self);
    return call_and_wait(id, cat({u64_bytes(self), args}));
  }

  static uint64_t new_service() {
    Bytes m = call_and_wait(kNew, {});
    EXPECT_EQ(m.size(), 13u);
    EXPECT_EQ(Bytes(m.begin() + 9, m.end()), i32_bytes(88));
    return read_u64(m, 1);
  }
  static int64_t open_stream(uint64_t self) {
    int64_t port = new_port();
    EXPECT_EQ(call(kClientMessages, self, wire_text(std::to_string(port))), kOk);
    return port;
  }
  static Bytes send(uint64_t self, const Bytes& message) { return call(kSendEvent, self, message); }
  static bool is_running(uint64_t self) { return call(kIsRunning, self) == ok({0x01}); }

  // A started service with its stream.
  std::pair<uint64_t, int64_t> started() {
    uint64_t self = new_service();
    int64_t port = open_stream(self);
    EXPECT_EQ(call(kStartServer, self), kOk);
    return {self, port};
  }
  // A connected peer, once the loop has reported it.
  std::unique_ptr<CompanionPeer> join(int64_t port) {
    auto peer = CompanionPeer::connect(socket_path());
    EXPECT_TRUE(peer);
    EXPECT_EQ(next_message(port), kConnected);
    return peer;
  }

  std::string dir_;
};

TEST_F(SocketServiceAbi, RelaysBetweenTheUiAndTwoCompanions) {
  auto [self, port] = started();
  EXPECT_TRUE(is_running(self));
  auto first = join(port);
  auto second = join(port);

  // One line per message, to every client in connection order.
  EXPECT_EQ(send(self, server_message(0)), kOk);
  EXPECT_EQ(send(self, server_message(17, cat({wire_text("a"), {0x00}}))), kOk);
  EXPECT_EQ(send(self, server_message(12, f32s({1.0f, NAN, -0.0f}))), kOk);
  const std::vector<std::string> lines = {R"("Ping")", R"({"KeyboardInput":["a",false]})",
                                          R"({"CameraMoveInput":[1.0,null,-0.0]})"};
  EXPECT_EQ(first->read_lines(3), lines);
  EXPECT_EQ(second->read_lines(3), lines);

  // Lines of a companion become items; several lines in one write keep their order.
  ASSERT_TRUE(first->write("{\"Ping\":null}\n\"Pong\"\n"));
  EXPECT_EQ(next_message(port), item(0));
  EXPECT_EQ(next_message(port), item(1));
  ASSERT_TRUE(second->write("{\"AddDisplay\":[1,2]}\r\n\"Connected\"\n"));
  EXPECT_EQ(next_message(port), item(4, f32s({1.0f, 2.0f})));
  EXPECT_EQ(next_message(port), kConnected);  // a companion's own line looks the same

  // A clean close is reported; the service answers nothing itself.
  first->shutdown_write();
  EXPECT_EQ(next_message(port), kDisconnected);
  EXPECT_TRUE(first->sees_end());  // its write half left the list with its reader

  // Stopping ends the loop; connected clients may still talk, but hear nothing more.
  EXPECT_EQ(call(kStopServer, self), kOk);
  EXPECT_EQ(next_message(port), kShutdown);
  EXPECT_FALSE(is_running(self));
  EXPECT_EQ(message_text(send(self, server_message(0))), "Sender is not available");
  ASSERT_TRUE(second->write("\"RemoveAllDisplays\"\n"));
  EXPECT_EQ(next_message(port), item(5));
  EXPECT_TRUE(second->stays_silent());      // no more lines, and no end: its reader keeps it open
  EXPECT_EQ(call(kStopServer, self), kOk);  // stopping again changes nothing
  EXPECT_TRUE(stays_silent(port));
}

TEST_F(SocketServiceAbi, LinesSplitAtEveryByteArriveWhole) {
  auto [self, port] = started();
  auto peer = join(port);
  const std::string line = R"({"GlassesFusionEvent":{"UpdateImu":[[1,2,3,4],null]}})";
  const Bytes imu = item(11, cat({i32_bytes(5), i32_bytes(4), f32s({1, 2, 3, 4}), kNone}));
  for (size_t at = 1; at < line.size() + 1; ++at) {
    ASSERT_TRUE(peer->write_pieces(line + "\n", {at}, std::chrono::milliseconds(5)));
    EXPECT_EQ(next_message(port), imu) << at;
  }
  // A line without its line end is taken when its read returns.
  ASSERT_TRUE(peer->write("\"Pong\""));
  EXPECT_EQ(next_message(port), item(1));
  // A line longer than one read (a window with a long name).
  std::string name(3000, 'n');
  std::string window = R"({"id":7,"name":")" + name +
                       R"(","friendly_name":"","x":0,"y":0,"width":1,"height":1,)"
                       R"("scale_factor":1.0,"window_type":{"PickedTarget":{"is_window":true}},)"
                       R"("properties":{"enabled":false,"capture_resolution":"R720p",)"
                       R"("capture_fps":"F30"}})";
  ASSERT_TRUE(peer->write_pieces("\n{\"CopyDisplay\":" + window + "}\n", {700, 900, 1100}));
  Bytes window_bytes = cat({u32_bytes(7),
                            wire_text(name),
                            wire_text(""),
                            i32_bytes(0),
                            i32_bytes(0),
                            u32_bytes(1),
                            u32_bytes(1),
                            f64_bytes(1.0),
                            i32_bytes(1),
                            {0x01},
                            {0x00},
                            i32_bytes(1),
                            i32_bytes(0)});
  EXPECT_EQ(next_message(port), item(7, window_bytes));
}

TEST_F(SocketServiceAbi, InvalidAndOverlongLinesAreDroppedAlone) {
  auto [self, port] = started();
  auto peer = join(port);
  // Rejected lines go; the lines after them still come through.
  ASSERT_TRUE(peer->write("garbage\n\"ping\"\n{\"AddDisplay\":[1]}\n\"Ping\"\n"));
  EXPECT_EQ(next_message(port), item(0));
  // A tail that can never become JSON is dropped at once, not joined to the next read.
  ASSERT_TRUE(peer->write_pieces("nonsense\"Pong\"\n", {8}, std::chrono::milliseconds(300)));
  EXPECT_EQ(next_message(port), item(1));
  // So is a tail that is whole JSON but no message, and one with garbage after its value.
  for (std::string tail : {"\"ping\"", "\"AddDisplay\"", "{\"Pong\":null} x"}) {
    ASSERT_TRUE(
        peer->write_pieces(tail + "\"Pong\"\n", {tail.size()}, std::chrono::milliseconds(300)));
    EXPECT_EQ(next_message(port), item(1)) << tail;
  }
  // Past 1 MiB a line is dropped up to its line end.
  std::string huge = "{\"ShowPopup\":\"" + std::string(size_t{3} << 20, 'x') + "\"}\n";
  ASSERT_TRUE(peer->write(huge + "\"CalibrationComplete\"\n"));
  EXPECT_EQ(next_message(port), item(10));
  EXPECT_TRUE(stays_silent(port));
}

TEST_F(SocketServiceAbi, AnswersWithoutAStreamOrServer) {
  uint64_t self = new_service();
  EXPECT_FALSE(is_running(self));
  EXPECT_EQ(message_text(send(self, server_message(0))), "Sender is not available");
  Bytes failed = call(kStartServer, self);
  EXPECT_EQ(failed.at(0), 1);
  EXPECT_EQ(message_text(failed), "Client tx is not set");
  EXPECT_FALSE(is_running(self));
  EXPECT_EQ(call(kStopServer, self), kOk);
  // A message with no client connected is dropped: a later client does not get it.
  int64_t port = open_stream(self);
  EXPECT_EQ(call(kStartServer, self), kOk);
  EXPECT_EQ(send(self, server_message(1)), kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // queued is not yet written
  auto peer = join(port);
  EXPECT_EQ(send(self, server_message(2)), kOk);
  EXPECT_EQ(peer->read_line(), R"("Exit")");
}

TEST_F(SocketServiceAbi, RestartEndsTheFirstLoopAndListensAgain) {
  auto [self, port] = started();
  auto old_peer = join(port);
  int64_t second_port = open_stream(self);  // the old stream gets StreamClosed only when free
  EXPECT_EQ(call(kStartServer, self), kOk);
  EXPECT_EQ(next_message(port), kShutdown);
  EXPECT_TRUE(old_peer->stays_silent());
  // The old reader still forwards to the old stream.
  ASSERT_TRUE(old_peer->write("\"Ping\"\n"));
  EXPECT_EQ(next_message(port), item(0));
  auto peer = CompanionPeer::connect(socket_path());
  ASSERT_TRUE(peer);
  EXPECT_EQ(next_message(second_port), kConnected);
  EXPECT_EQ(send(self, server_message(13)), kOk);
  EXPECT_EQ(peer->read_line(), R"("ZoomOutCamera")");
  old_peer.reset();
  EXPECT_EQ(next_message(port), kDisconnected);
  EXPECT_EQ(next_message(port), kStreamClosed);  // its last copy went with its reader
  EXPECT_TRUE(stays_silent(second_port));
  // The socket admits only its owner, inside a folder only its owner may enter.
  struct stat st {};
  ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SocketServiceAbi, BrokenClientsGoAndTheOthersStay) {
  auto [self, port] = started();
  auto first = join(port);
  auto second = join(port);
  auto third = join(port);
  first->close();
  third->close();
  EXPECT_EQ(next_message(port), kDisconnected);
  EXPECT_EQ(next_message(port), kDisconnected);
  for (int32_t tag : {0, 1, 2}) EXPECT_EQ(send(self, server_message(tag)), kOk);
  EXPECT_EQ(second->read_lines(3),
            (std::vector<std::string>{R"("Ping")", R"("Pong")", R"("Exit")"}));
  // A client that went with lines unread has closed all the same.
  auto fourth = join(port);
  EXPECT_EQ(send(self, server_message(0)), kOk);
  EXPECT_TRUE(second->read_line());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the line sits unread in fourth
  fourth->close();
  EXPECT_EQ(next_message(port), kDisconnected);
  EXPECT_TRUE(stays_silent(port, std::chrono::milliseconds(300)));
}

TEST_F(SocketServiceAbi, ReleasingTheServiceEndsItsLoop) {
  auto [self, port] = started();
  auto peer = join(port);
  release(self);  // the UI's last reference
  EXPECT_EQ(next_message(port), kShutdown);
  EXPECT_TRUE(stays_silent(port));  // the reader still holds the stream
  peer->shutdown_write();
  EXPECT_EQ(next_message(port), kDisconnected);
  EXPECT_EQ(next_message(port), kStreamClosed);
}

TEST_F(SocketServiceAbi, HandDataReachesTheCompanionAsOneLine) {
  auto [self, port] = started();
  auto peer = join(port);
  Bytes landmark = f32s({0.5f, 0.25f, -1.0f, 1.0f});
  Bytes hand = cat(
      {f32_bytes(0.75f), i32_bytes(2), landmark, landmark, u32_bytes(640), u32_bytes(480), {0x01}});
  EXPECT_EQ(send(self, server_message(11, cat({i32_bytes(1), hand}))), kOk);
  const std::string point = R"({"x":0.5,"y":0.25,"z":-1.0,"visibility":1.0})";
  EXPECT_EQ(peer->read_line(),
            R"({"HandData":[{"score":0.75,"landmarks":[)" + point + "," + point +
                R"(],"image_width":640,"image_height":480,"is_left_hand":true}]})");
}

}  // namespace
}  // namespace fake_ui
