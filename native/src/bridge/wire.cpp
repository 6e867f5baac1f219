/*
 * Reads call arguments through a bounds-checked cursor and builds results in a growing byte block.
 * Reads pass need() before touching the data, and end_check() belongs after the last one. Writes
 * call grow() when room runs out, until finish() gives the block away and leaves the writer empty.
 * Malformed input and oversized counts throw Panic; a failed allocation throws bad_alloc.
 */
#include "bridge/wire.hpp"

#include <bit>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/utf.hpp"

namespace skyloom::bridge {

void WireReader::need(size_t n) const {
  // Testing the position first keeps the subtraction from wrapping. With capacity 10 and position
  // 8, asking for 4 fails because 2 < 4.
  if (pos_ > capacity_ || capacity_ - pos_ < n)
    throw platform::Panic("failed to fill whole buffer");
}

float WireReader::read_f32() { return std::bit_cast<float>(read_u32()); }
double WireReader::read_f64() { return std::bit_cast<double>(read_u64()); }

std::string WireReader::read_string() {
  int32_t len = read_i32();
  if (len < 0) throw platform::Panic("capacity overflow");
  // Checked before the string is built, so a huge length fails here instead of allocating.
  need(static_cast<size_t>(len));
  std::string out(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(len));
  pos_ += static_cast<size_t>(len);
  if (auto error = platform::validate_utf8(out))
    throw platform::Panic(platform::describe_utf8_error(*error));
  return out;
}

size_t WireReader::read_count() {
  int32_t n = read_i32();
  if (n < 0) throw platform::Panic("capacity overflow");
  return static_cast<size_t>(n);
}

void WireReader::end_check() const {
  if (data_len_ < 0 || pos_ != static_cast<uint64_t>(data_len_))
    throw platform::Panic(fmt::format(
        "argument bytes do not match the data length: data_len is {}, the arguments end at {}",
        data_len_, pos_));
}

void WireWriter::write_count(size_t n) {
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw platform::Panic(fmt::format("length {} does not fit the wire's i32 prefix", n));
  write_i32(static_cast<int32_t>(n));
}

void WireWriter::write_string(std::string_view s) {
  write_count(s.size());
  write_bytes(s.data(), s.size());
}

void WireWriter::grow(size_t extra) {
  // The hint counts only while capacity is below it. Holding 60 bytes of 64 and needing 100 more,
  // the size doubles to 128 (68 free), then 256.
  size_t cap = capacity_ < hint_ ? hint_ : capacity_;
  if (cap == 0) cap = 64;
  while (cap - size_ < extra) cap *= 2;
  if (lent_block_) {  // out of the lent room: the bytes move to a block of their own
    auto* p = static_cast<uint8_t*>(std::malloc(cap));
    if (!p) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(p, data_, size_);
    data_ = p;
    lent_block_ = nullptr;
  } else {
    void* p = std::realloc(data_, cap);
    // A failed realloc leaves the old block intact, so data_ stays valid for the destructor to
    // free.
    if (!p) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
  }
  capacity_ = cap;
}

HeapBytes WireWriter::finish() {
  if (lent_block_) {
    HeapBytes out(std::exchange(lent_block_, nullptr), data_, size_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }
  // Blocks are sized by hint or doubling, so most carry little slack; only a block that is mostly
  // slack is shrunk, which costs a call into the allocator.
  if (size_ > 0 && capacity_ - size_ > 256 && capacity_ > 2 * size_) {
    // If shrinking fails, the larger block is still valid and is handed out.
    if (void* p = std::realloc(data_, size_)) data_ = static_cast<uint8_t*>(p);
  }
  HeapBytes out(data_, size_);
  data_ = nullptr;
  size_ = capacity_ = 0;
  return out;
}

void fail_invalid_variant(const char* type_name, int32_t tag) {
  throw platform::Panic(fmt::format(
      "internal error: entered unreachable code: Invalid variant for {}: {}", type_name, tag));
}

}  // namespace skyloom::bridge
