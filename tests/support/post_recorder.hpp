#pragma once
// The tests' stand-in for Dart_PostCObject: checks that each posted object has the shape the Dart
// runtime accepts from the library (external typed data of bytes with a finaliser), copies the
// bytes, runs the finaliser as the runtime does once the array is collected, and keeps the
// messages per port. Process-wide and thread-safe; the native test programs and tests/abi share it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "skyloom_core.h"

namespace post_recorder {

using Bytes = std::vector<uint8_t>;

// The post function to store in the library (skyloom_rt_store_dart_post_cobject).
bool record_post(Dart_Port port, Dart_CObject* object);

// Posts to this port are refused from now on (the post function returns false).
void refuse_port(int64_t port);

// Posts refused on the port so far.
int refused_count(int64_t port);

// A port number no other test of the process has used.
int64_t new_port();

// Posts accepted so far, over all ports.
int posted_count();

// Takes the next message of the port, or none after the timeout.
std::optional<Bytes> next_message(int64_t port,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
// True when nothing more arrives on the port within the time.
bool stays_silent(int64_t port, std::chrono::milliseconds time = std::chrono::milliseconds(100));
// The messages of the port not yet taken, oldest first; they stay.
std::vector<Bytes> messages_on(int64_t port);

}  // namespace post_recorder
