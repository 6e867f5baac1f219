// The fuzz targets post nothing: a stream's StreamClosed is freed here instead of reaching a UI.
#include "bridge/post.hpp"

namespace skyloom::bridge {

bool post_message(int64_t, HeapBytes) noexcept { return false; }
bool post_task_result(HeapBytes, int64_t) noexcept { return false; }

}  // namespace skyloom::bridge
