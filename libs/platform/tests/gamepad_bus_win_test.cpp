#include "platform/gamepad_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win/overlapped_io.hpp"
#include "win/win32.hpp"

namespace platform {
namespace {

// wine has no gamepad bus driver: the device interface lookup finds nothing.
TEST(Win32GamepadBus, FindsNoBusWithoutTheDriver) {
  GamepadBusDevices& devices = gamepad_bus_devices().get();
  auto paths = devices.bus_paths();
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_TRUE(paths->empty());
  auto connection = connect_bus(devices);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().text(), "bus not found");
  EXPECT_NE(devices.create_event(), nullptr);

  auto opened = devices.open("\\\\?\\root#system#9999#{missing-bus}");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error(), 0u);
}

constexpr DWORD kPipeListen = 0x00110008;   // FSCTL_PIPE_LISTEN
constexpr DWORD kErrorPipeConnected = 535;  // the client came before the listen

// The server end of a named pipe for overlapped requests, and the event they complete on when
// `with_event` is set. A listen on it stays pending until a client connects.
struct ListeningPipe {
  std::wstring name;
  win::UniqueHandle<> server;
  win::UniqueHandle<> event;

  ListeningPipe(std::wstring pipe_name, bool with_event)
      : name(L"\\\\.\\pipe\\" + std::move(pipe_name)),
        server(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr)),
        event(with_event ? ::CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr) {}

  win::UniqueHandle<> connect_client() const {
    return win::UniqueHandle<>(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
  }
  uint32_t listen(std::chrono::milliseconds deadline) const {
    return win::overlapped_ioctl(server.get(), kPipeListen, {}, event.get(), deadline).error;
  }
};

// A request that stays pending until the other side acts: listening on a named pipe, which
// completes when a client connects. With no event the wait is on the handle itself.
TEST(Win32OverlappedRequest, WaitsForAPendingRequestWithOrWithoutAnEvent) {
  for (bool with_event : {false, true}) {
    ListeningPipe pipe(L"skyloom-overlapped-" + std::to_wstring(with_event), with_event);
    ASSERT_TRUE(pipe.server) << ::GetLastError();
    std::atomic<bool> started{false};
    std::atomic<uint32_t> result{0xFFFFFFFF};
    std::thread listener([&] {
      started = true;
      result = pipe.listen(std::chrono::seconds(10));
    });
    while (!started) std::this_thread::yield();
    // Give the listen a moment to be pending; a client that comes first is answered as such.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    win::UniqueHandle<> client = pipe.connect_client();
    EXPECT_TRUE(client) << ::GetLastError();
    listener.join();
    EXPECT_TRUE(result == 0 || result == kErrorPipeConnected) << with_event << " " << result;
  }
}

TEST(Win32OverlappedRequest, AnswersTheErrorOfARefusedRequest) {
  win::UniqueHandle<> server(::CreateNamedPipeW(L"\\\\.\\pipe\\skyloom-overlapped-refused",
                                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr));
  ASSERT_TRUE(server);
  uint8_t bytes[8] = {};
  // A bus request code means nothing to a pipe.
  EXPECT_NE(win::overlapped_ioctl(server.get(), gamepad_bus::kCheckVersion, bytes, nullptr,
                                  std::chrono::seconds(10))
                .error,
            0u);
}

// A listen that no client ends passes its deadline: it is cancelled and waited for, and the
// handle takes the next request as if nothing had happened.
TEST(Win32OverlappedRequest, CancelsARequestPastItsDeadline) {
  for (bool with_event : {false, true}) {
    ListeningPipe pipe(L"skyloom-overlapped-late-" + std::to_wstring(with_event), with_event);
    ASSERT_TRUE(pipe.server) << ::GetLastError();
    win::DeviceRequestResult late = win::overlapped_ioctl(
        pipe.server.get(), kPipeListen, {}, pipe.event.get(), std::chrono::milliseconds(50));
    EXPECT_EQ(late.error, kErrorRequestTimedOut) << with_event;
    EXPECT_FALSE(late.abandoned) << with_event;
    // Cancelled, the listen is over: a client that comes now finds no listener yet is let in by
    // the next listen.
    win::UniqueHandle<> client = pipe.connect_client();
    ASSERT_TRUE(client) << ::GetLastError();
    uint32_t next = pipe.listen(std::chrono::seconds(10));
    EXPECT_TRUE(next == 0 || next == kErrorPipeConnected) << with_event << " " << next;
  }
}

}  // namespace
}  // namespace platform
