#pragma once
// Byte forms of API values as the UI writes them, for building arguments and expected results.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "fake_dart.hpp"

namespace fake_ui {

// The parts one after another.
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes le_bytes(uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes u16_bytes(uint16_t v) { return le_bytes(v, 2); }
inline Bytes u32_bytes(uint32_t v) { return le_bytes(v, 4); }
inline Bytes u64_bytes(uint64_t v) { return le_bytes(v, 8); }
inline Bytes f32_bytes(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return le_bytes(bits, 4);
}
inline Bytes f64_bytes(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return le_bytes(bits, 8);
}
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

inline const Bytes kOk = {0x00};
inline const Bytes kNone = {0x00};
inline const Bytes kSome = {0x01};

// A ResultOk message of the value's bytes.
inline Bytes ok(const Bytes& value) { return cat({kOk, value}); }

// The value of the default RenderingWindowType (Display: 0.0, 60.0, not primary).
inline Bytes default_window_type() {
  return cat({i32_bytes(0), f32_bytes(0.0f), f32_bytes(60.0f), {0x00}});
}
// The value of the default RenderingWindowProperties (enabled, R1080p, F60).
inline Bytes default_properties() { return cat({{0x01}, i32_bytes(2), i32_bytes(1)}); }

// A RenderingWindow showing a monitor.
inline Bytes rendering_window(uint32_t id, std::string_view name, std::string_view friendly,
                              int32_t x, int32_t y, uint32_t w, uint32_t h, double scale,
                              float refresh, bool primary) {
  return cat({u32_bytes(id),
              wire_text(name),
              wire_text(friendly),
              i32_bytes(x),
              i32_bytes(y),
              u32_bytes(w),
              u32_bytes(h),
              f64_bytes(scale),
              i32_bytes(0),
              f32_bytes(0.0f),
              f32_bytes(refresh),
              {uint8_t(primary ? 1 : 0)},
              default_properties()});
}

// One call on a fresh port and its one message.
inline Bytes call_and_wait(int32_t id, const Bytes& args) {
  int64_t port = new_port();
  call_primary(id, port, args);
  return next_message(port).value_or(Bytes{0xEE});
}

}  // namespace fake_ui
