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

// A request that stays pending until the other side acts: listening on a named pipe, which
// completes when a client connects. With no event the wait is on the handle itself.
TEST(Win32OverlappedRequest, WaitsForAPendingRequestWithOrWithoutAnEvent) {
  constexpr DWORD kPipeListen = 0x00110008;   // FSCTL_PIPE_LISTEN
  constexpr DWORD kErrorPipeConnected = 535;  // the client came before the listen
  for (bool with_event : {false, true}) {
    std::wstring name = L"\\\\.\\pipe\\skyloom-overlapped-" + std::to_wstring(with_event);
    win::UniqueHandle<> server(::CreateNamedPipeW(name.c_str(),
                                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                  PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr));
    ASSERT_TRUE(server) << ::GetLastError();
    win::UniqueHandle<> event(with_event ? ::CreateEventW(nullptr, FALSE, FALSE, nullptr)
                                         : nullptr);
    std::atomic<bool> started{false};
    std::atomic<uint32_t> result{0xFFFFFFFF};
    std::thread listener([&] {
      started = true;
      result = win::overlapped_ioctl(server.get(), kPipeListen, {}, event.get(),
                                     std::chrono::seconds(10))
                   .error;
    });
    while (!started) std::this_thread::yield();
    // Give the listen a moment to be pending; a client that comes first is answered as such.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    win::UniqueHandle<> client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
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
  constexpr DWORD kPipeListen = 0x00110008;  // FSCTL_PIPE_LISTEN
  for (bool with_event : {false, true}) {
    std::wstring name = L"\\\\.\\pipe\\skyloom-overlapped-late-" + std::to_wstring(with_event);
    win::UniqueHandle<> server(::CreateNamedPipeW(name.c_str(),
                                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                  PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr));
    ASSERT_TRUE(server) << ::GetLastError();
    win::UniqueHandle<> event(with_event ? ::CreateEventW(nullptr, FALSE, FALSE, nullptr)
                                         : nullptr);
    win::DeviceRequestResult late = win::overlapped_ioctl(
        server.get(), kPipeListen, {}, event.get(), std::chrono::milliseconds(50));
    EXPECT_EQ(late.error, kErrorRequestTimedOut) << with_event;
    EXPECT_FALSE(late.abandoned) << with_event;
    // Cancelled, the listen is over: a client that comes now finds no listener yet is let in by
    // the next listen.
    win::UniqueHandle<> client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client) << ::GetLastError();
    uint32_t next =
        win::overlapped_ioctl(server.get(), kPipeListen, {}, event.get(), std::chrono::seconds(10))
            .error;
    EXPECT_TRUE(next == 0 || next == 535) << with_event << " " << next;  // 535: already connected
  }
}

}  // namespace
}  // namespace platform
