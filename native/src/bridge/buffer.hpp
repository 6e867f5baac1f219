#pragma once
// Byte blocks that cross the boundary: argument buffers the UI allocates through the runtime's
// entry points, and message bytes handed to the UI runtime. Both live in the C heap (one
// allocator), so that either side can free what the other allocated.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace skyloom::bridge {

// A heap block the bridge owns; freed once, when the owner goes.
class HeapBytes {
 public:
  HeapBytes() = default;
  HeapBytes(uint8_t* data, size_t size) : data_(data), size_(size) {}
  HeapBytes(HeapBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  HeapBytes& operator=(HeapBytes&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  ~HeapBytes() { reset(); }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Gives the block up; the caller frees it with free_heap_bytes.
  uint8_t* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }
  void reset();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

void free_heap_bytes(void* data) noexcept;

// The argument buffer of one call, owned by the bridge from the dispatcher's first instruction:
// freed exactly once, by free() after decoding or when the owner unwinds.
class ArgBuffer {
 public:
  ArgBuffer(uint8_t* ptr, int32_t buf_len, int32_t data_len)
      : ptr_(ptr), buf_len_(buf_len), data_len_(data_len) {}
  ArgBuffer(ArgBuffer&& o) noexcept
      : ptr_(std::exchange(o.ptr_, nullptr)), buf_len_(o.buf_len_), data_len_(o.data_len_) {}
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  ArgBuffer& operator=(ArgBuffer&&) = delete;
  ~ArgBuffer() { free(); }

  const uint8_t* data() const { return ptr_; }
  // The readable size: the buffer length, 0 for a null buffer or a negative length.
  size_t capacity() const { return ptr_ && buf_len_ > 0 ? static_cast<size_t>(buf_len_) : 0; }
  int32_t data_len() const { return data_len_; }
  void free() noexcept;

 private:
  uint8_t* ptr_;
  int32_t buf_len_;
  int32_t data_len_;
};

}  // namespace skyloom::bridge
