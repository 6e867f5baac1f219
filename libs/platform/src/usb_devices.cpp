/*
 * Takes the vendor and product ids out of a Windows device id: "usb\vid_1a2b&pid_003c" gives
 * 0x1A2B and 0x003C. Text after the product digits is ignored unless it begins with another hex
 * digit.
 */
#include "platform/usb_devices.hpp"

#include <cctype>
#include <utility>

namespace platform {
namespace {

std::optional<uint16_t> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  uint16_t v = 0;
  for (char c : s.substr(0, 4)) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (d < 0) return std::nullopt;
    // Each digit moves the earlier ones up four bits: 1, 0x1A, 0x1A2, 0x1A2B.
    v = static_cast<uint16_t>(v << 4 | d);
  }
  // Four digits exactly: the next character ends the number.
  if (s.size() > 4 && std::isxdigit(static_cast<unsigned char>(s[4]))) return std::nullopt;
  return v;
}

// Only s is upper-cased, so prefix must be given in capitals.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::optional<UsbIds> parse_usb_ids(std::string_view id) {
  if (!starts_with_nocase(id, "USB\\VID_")) return std::nullopt;
  auto vid = hex4(id.substr(8));
  if (!vid) return std::nullopt;
  // hex4() found four digits after the 8-character prefix, so id has at least 12 characters and
  // substr() cannot throw.
  std::string_view rest = id.substr(12);
  if (!starts_with_nocase(rest, "&PID_")) return std::nullopt;
  auto pid = hex4(rest.substr(5));
  if (!pid) return std::nullopt;
  return UsbIds{*vid, *pid};
}

}  // namespace platform
