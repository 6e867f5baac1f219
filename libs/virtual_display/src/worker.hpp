#pragma once
// The entry of the worker thread that a VirtualDisplayManager starts.

#include <memory>

#include "virtual_display/virtual_display.hpp"

namespace vdisplay {

// Builds the worker's state, then serves `channel` one command at a time on a runtime of its own
// until the channel closes. Nothing leaves it: when the worker cannot start or its runtime stops,
// the channel closes and every caller answers its default from then on.
void worker_main(std::shared_ptr<CommandChannel> channel, WorkerOptions options) noexcept;

}  // namespace vdisplay
