#pragma once
// The recorder's time-critical threads (the write thread, the thread that completes USB
// reads, the simulated receiver standing in for the hardware) all ask for the same
// priority, so none of them waits behind ordinary work for another.
#include <string>

namespace fennick::usb {

// Raises the calling thread as far as the system allows, never failing: real-time
// (SCHED_FIFO at its highest level) first, then the best nice level, else leaves it as it
// is. Returns what was granted: "SCHED_FIFO 99", "nice -20" or "normal".
std::string RaiseThreadPriority();

// Names the calling thread as ps and top show it (at most 15 characters).
void NameThread(const char* name);

}  // namespace fennick::usb
