#pragma once
// The byte form of values crossing the boundary: little-endian numbers, no padding, texts and
// lists behind an i32 count. A malformed buffer is a Panic, which the dispatcher reports as a
// panicked call.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/buffer.hpp"

namespace skyloom::bridge {

// A cursor over the argument bytes of one call. Reads may use the whole capacity; the end check
// then compares the position with the length the UI declared.
class WireReader {
 public:
  WireReader(const uint8_t* data, size_t capacity, int32_t data_len)
      : data_(data), capacity_(capacity), data_len_(data_len) {}
  explicit WireReader(const ArgBuffer& buffer)
      : WireReader(buffer.data(), buffer.capacity(), buffer.data_len()) {}

  uint8_t read_u8() { return read_le<uint8_t>(); }
  bool read_bool() { return read_u8() != 0; }
  uint16_t read_u16() { return read_le<uint16_t>(); }
  int16_t read_i16() { return static_cast<int16_t>(read_le<uint16_t>()); }
  uint32_t read_u32() { return read_le<uint32_t>(); }
  int32_t read_i32() { return static_cast<int32_t>(read_le<uint32_t>()); }
  uint64_t read_u64() { return read_le<uint64_t>(); }
  int64_t read_i64() { return static_cast<int64_t>(read_le<uint64_t>()); }
  float read_f32();
  double read_f64();
  std::string read_string();
  // The i32 count in front of a list; negative counts fail.
  size_t read_count();

  // After the last argument: the bytes read must be exactly the declared data length.
  void end_check() const;

  uint64_t position() const { return pos_; }

 private:
  template <class T>
  T read_le() {
    need(sizeof(T));
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    return value;
  }
  void need(size_t n) const;

  const uint8_t* data_;
  size_t capacity_;
  int32_t data_len_;
  uint64_t pos_ = 0;
};

// A growable block in the C heap, so the finished message goes to the UI without a copy. It may
// start in room that the caller lends inside a block of its own (a pool call's result goes into
// the call's block), and moves to a block of its own only when the bytes outgrow that room.
class WireWriter {
 public:
  WireWriter() = default;
  // The first block holds `hint` bytes (or more, if the first write needs it).
  explicit WireWriter(size_t hint) : hint_(hint) {}
  // Writes into `room` (inside `block`, which the writer does not own) while the bytes fit.
  WireWriter(void* block, uint8_t* room, size_t room_size)
      : data_(room), capacity_(room_size), lent_block_(block) {}
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;
  ~WireWriter() {
    if (!lent_block_) free_heap_bytes(data_);
  }

  void write_u8(uint8_t v) {
    if (size_ < capacity_) {
      data_[size_++] = v;
      return;
    }
    write_le(v);
  }
  void write_bool(bool v) { write_u8(v ? 1 : 0); }
  void write_u16(uint16_t v) { write_le(v); }
  void write_i16(int16_t v) { write_le(static_cast<uint16_t>(v)); }
  void write_u32(uint32_t v) { write_le(v); }
  void write_i32(int32_t v) { write_le(static_cast<uint32_t>(v)); }
  void write_u64(uint64_t v) { write_le(v); }
  void write_i64(int64_t v) { write_le(static_cast<uint64_t>(v)); }
  void write_f32(float v) { write_u32(std::bit_cast<uint32_t>(v)); }
  void write_f64(double v) { write_u64(std::bit_cast<uint64_t>(v)); }
  void write_string(std::string_view s);
  // A list's count; a count beyond the i32 range is a Panic rather than a wrong prefix.
  void write_count(size_t n);
  void write_bytes(const void* data, size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) grow(n);
    std::memcpy(data_ + size_, data, n);
    size_ += n;
  }

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  // The written bytes; the block they are in is the lent one while they fit in its room.
  HeapBytes finish();

 private:
  template <class T>
  void write_le(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    write_bytes(b, sizeof(T));
  }
  void grow(size_t extra);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t hint_ = 64;
  void* lent_block_ = nullptr;  // set while data_ is room inside a block the writer does not own
};

// The codec of one type: static T decode(WireReader&) and static void encode(WireWriter&,
// const T&). Types add a specialisation beside their declaration in the bridge.
template <class T, class Enable = void>
struct Wire;

#define SKY_WIRE_PRIMITIVE(type, suffix)                                      \
  template <>                                                                 \
  struct Wire<type> {                                                         \
    static type decode(WireReader& r) { return r.read_##suffix(); }           \
    static void encode(WireWriter& w, const type& v) { w.write_##suffix(v); } \
  };
SKY_WIRE_PRIMITIVE(bool, bool)
SKY_WIRE_PRIMITIVE(uint8_t, u8)
SKY_WIRE_PRIMITIVE(uint16_t, u16)
SKY_WIRE_PRIMITIVE(int16_t, i16)
SKY_WIRE_PRIMITIVE(uint32_t, u32)
SKY_WIRE_PRIMITIVE(int32_t, i32)
SKY_WIRE_PRIMITIVE(uint64_t, u64)
SKY_WIRE_PRIMITIVE(int64_t, i64)
SKY_WIRE_PRIMITIVE(float, f32)
SKY_WIRE_PRIMITIVE(double, f64)
#undef SKY_WIRE_PRIMITIVE

template <>
struct Wire<std::string> {
  static std::string decode(WireReader& r) { return r.read_string(); }
  static void encode(WireWriter& w, const std::string& v) { w.write_string(v); }
};

template <class T>
struct Wire<std::optional<T>> {
  static std::optional<T> decode(WireReader& r) {
    if (!r.read_bool()) return std::nullopt;
    return Wire<T>::decode(r);
  }
  static void encode(WireWriter& w, const std::optional<T>& v) {
    w.write_bool(v.has_value());
    if (v) Wire<T>::encode(w, *v);
  }
};

template <class T>
struct Wire<std::vector<T>> {
  static std::vector<T> decode(WireReader& r) {
    size_t n = r.read_count();
    std::vector<T> out;
    // No reserve(n): the count is the UI's word, the bytes behind it are the proof.
    for (size_t i = 0; i < n; ++i) out.push_back(Wire<T>::decode(r));
    return out;
  }
  static void encode(WireWriter& w, const std::vector<T>& v) {
    w.write_count(v.size());
    for (const T& item : v) Wire<T>::encode(w, item);
  }
};

// An enumeration without fields travels as its i32 tag; a tag that names no variant fails with
// the text the UI knows.
[[noreturn]] void fail_invalid_variant(const char* type_name, int32_t tag);

template <class E, const char* Name, int32_t Count>
struct WireUnitEnum {
  static E decode(WireReader& r) {
    int32_t tag = r.read_i32();
    if (static_cast<uint32_t>(tag) >= static_cast<uint32_t>(Count)) fail_invalid_variant(Name, tag);
    return static_cast<E>(tag);
  }
  static void encode(WireWriter& w, const E& v) { w.write_i32(static_cast<int32_t>(v)); }
};

}  // namespace skyloom::bridge
