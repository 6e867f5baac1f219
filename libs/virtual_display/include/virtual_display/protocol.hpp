#pragma once
// The driver's pipe protocol as its client speaks it: one compact JSON value per message, ended
// by one byte 0x04. Requests go out as Notify (the whole wanted monitor list) and State; the
// driver answers State with its list and announces Changed lists on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vdisplay {

inline constexpr char kMessageEnd = 0x04;
// A message that grows past this without its end byte is dropped up to the next end byte.
inline constexpr size_t kMaxMessageBytes = 1 << 20;

struct DriverMode {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> refresh_rates;

  bool operator==(const DriverMode&) const = default;
};

struct DriverMonitor {
  uint32_t id = 0;
  std::optional<std::string> name;
  bool enabled = false;
  std::vector<DriverMode> modes;

  bool operator==(const DriverMonitor&) const = default;
};

// What the client may send. Only Notify and State are sent by this system.
struct NotifyRequest {
  std::vector<DriverMonitor> monitors;
};
struct RemoveRequest {
  std::vector<uint32_t> ids;
};
struct RemoveAllRequest {};
struct StateRequest {};
using DriverRequest = std::variant<NotifyRequest, RemoveRequest, RemoveAllRequest, StateRequest>;

// What the driver sends: the answer to State, or an announcement of a changed list.
struct StateReply {
  std::vector<DriverMonitor> monitors;
};
struct ChangedEvent {
  std::vector<DriverMonitor> monitors;
};
using DriverMessage = std::variant<StateReply, ChangedEvent>;

// The JSON text of a request, without the end byte.
std::string request_json(const DriverRequest& request);
// The bytes on the wire: the JSON text, then 0x04.
std::string request_bytes(const DriverRequest& request);
// A message text tried as a StateReply, then as a ChangedEvent; none for anything else.
std::optional<DriverMessage> parse_driver_message(std::string_view text);

// The driver's side of the same forms, for stand-ins of the driver.
std::string message_bytes(const DriverMessage& message);
std::optional<DriverRequest> parse_driver_request(std::string_view text);

// Cuts a byte stream into messages at every 0x04. Bytes after the last end byte wait for the
// next chunk. A message longer than the cap is dropped up to its end byte and counted.
class MessageSplitter {
 public:
  explicit MessageSplitter(size_t max_message = kMaxMessageBytes) : max_(max_message) {
    buffer_.reserve(4096);
  }

  // Calls on_message(std::string_view) for every whole message in the new bytes.
  template <class OnMessage>
  void feed(std::string_view bytes, OnMessage&& on_message) {
    while (!bytes.empty()) {
      size_t end = bytes.find(kMessageEnd);
      std::string_view part = bytes.substr(0, end);
      if (!dropping_) {
        if (buffer_.size() + part.size() > max_) {
          dropping_ = true;
          ++dropped_;
          buffer_.clear();
        } else {
          buffer_.append(part);
        }
      }
      if (end == std::string_view::npos) return;
      if (!dropping_) on_message(std::string_view(buffer_));
      buffer_.clear();
      dropping_ = false;
      bytes.remove_prefix(end + 1);
    }
  }

  // Messages dropped for their size so far.
  size_t dropped() const { return dropped_; }

 private:
  size_t max_;
  std::string buffer_;
  bool dropping_ = false;
  size_t dropped_ = 0;
};

}  // namespace vdisplay
