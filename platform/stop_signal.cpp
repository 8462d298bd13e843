/*
 * Keeps one process-wide atomic flag that a signal handler can set and ordinary code can poll.
 */
#include "platform/stop_signal.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

// Relaxed order is enough, as the flag publishes no other data.
void NoteStopSignal() noexcept { stopSignalled.store(true, std::memory_order_relaxed); }

bool StopSignalled() noexcept { return stopSignalled.load(std::memory_order_relaxed); }

void ClearStopSignalForTesting() noexcept { stopSignalled.store(false, std::memory_order_relaxed); }

}  // namespace platform
