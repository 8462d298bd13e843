#pragma once
// The recorder's time-critical threads (the write thread, the thread that completes USB
// reads, the simulated receiver standing in for the hardware) all ask for the same
// priority, so none of them waits behind ordinary work for another.
#include <cstdint>
#include <functional>
#include <string>

namespace fennick::usb {

// Raises the calling thread as far as the system allows, never failing: real-time
// (SCHED_FIFO at the highest level the system grants: its maximum, else the limit
// RLIMIT_RTPRIO sets) first, then the best nice level, else leaves it as it is. Returns
// what was granted: "SCHED_FIFO 99", "nice -20" or "normal". `below` levels under that: a
// thread that must never delay the others (the file writes behind the reads).
std::string RaiseThreadPriority(int below = 0);

// What RaiseThreadPriority asks of the system; tests stand in for it.
struct PrioritySystem {
    int fifoMin = 1;
    int fifoMax = 99;
    uint64_t rtprioLimit = 0;          // RLIMIT_RTPRIO's soft limit (RLIM_INFINITY: none)
    std::function<bool(int)> setFifo;  // the calling thread to SCHED_FIFO at this level
    std::function<bool(int)> setNice;  // the calling thread to this nice level
};
std::string RaiseThreadPriority(const PrioritySystem& system, int below = 0);

// Names the calling thread as ps and top show it (at most 15 characters).
void NameThread(const char* name);

// SIGINT, SIGTERM and SIGHUP go to the main thread only: their handlers do not restart
// system calls, and these threads must not see theirs broken off.
void KeepTerminationSignalsOff();

}  // namespace fennick::usb
