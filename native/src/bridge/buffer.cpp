/*
 * Frees C-heap blocks; the owning classes null their pointer first, so a repeated call frees
 * nothing.
 */
#include "bridge/buffer.hpp"

#include <cstdlib>

namespace skyloom::bridge {

void free_heap_bytes(void* data) noexcept { std::free(data); }

void HeapBytes::reset() {
  std::free(std::exchange(block_, nullptr));
  data_ = nullptr;
  size_ = 0;
}

void ArgBuffer::free() noexcept { std::free(std::exchange(ptr_, nullptr)); }

}  // namespace skyloom::bridge
