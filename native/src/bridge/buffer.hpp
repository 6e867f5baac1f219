#pragma once
// Byte blocks that cross the boundary: argument buffers the UI allocates through the runtime's
// entry points, and message bytes handed to the UI runtime. Both live in the C heap (one
// allocator), so that either side can free what the other allocated.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace skyloom::bridge {

// Message bytes in a heap block the bridge owns; freed once, when the owner goes. The bytes may
// sit inside a larger block (a pool call keeps its result in its own block): the block is what
// gets freed, and what the UI runtime's finaliser receives.
class HeapBytes {
 public:
  HeapBytes() = default;
  HeapBytes(uint8_t* data, size_t size) : block_(data), data_(data), size_(size) {}
  HeapBytes(void* block, uint8_t* data, size_t size) : block_(block), data_(data), size_(size) {}
  HeapBytes(HeapBytes&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)),
        data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)) {}
  HeapBytes& operator=(HeapBytes&& o) noexcept {
    if (this != &o) {
      reset();
      block_ = std::exchange(o.block_, nullptr);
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
  // The block to free; data() when the bytes have a block of their own.
  void* block() const { return block_; }

  // Gives the block up; the caller frees it with free_heap_bytes.
  void* release() {
    data_ = nullptr;
    size_ = 0;
    return std::exchange(block_, nullptr);
  }
  void reset();

 private:
  void* block_ = nullptr;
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
