/*
 * Raises the calling thread's scheduling priority, names it and blocks termination signals in it.
 * ThisSystem wraps the real calls in a PrioritySystem, and the two-argument RaiseThreadPriority
 * works through that alone. It tries levels from strongest to weakest and stops at the first one
 * granted.
 */
#include "recorder/usb/thread_priority.h"

#include <algorithm>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fennick::usb {

namespace {

PrioritySystem ThisSystem() {
    PrioritySystem s;
    s.fifoMin = sched_get_priority_min(SCHED_FIFO);
    s.fifoMax = sched_get_priority_max(SCHED_FIFO);
    rlimit limit{};
    s.rtprioLimit = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0 ? limit.rlim_cur : 0;
    s.setFifo = [](int priority) {
        sched_param sp{};
        sp.sched_priority = priority;
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    };
    // On Linux a nice value belongs to a thread, so gettid limits the change to the caller.
    s.setNice = [](int nice) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0; };
    return s;
}

}  // namespace

std::string RaiseThreadPriority(int below) { return RaiseThreadPriority(ThisSystem(), below); }

std::string RaiseThreadPriority(const PrioritySystem& system, int below) {
    const int top = system.fifoMax - below;
    if (top >= system.fifoMin && system.setFifo(top)) return "SCHED_FIFO " + std::to_string(top);
    // Without the privilege, a user may still have real-time up to a limit (rtprio in
    // limits.conf): the highest level it allows beats any nice level.
    if (system.rtprioLimit != RLIM_INFINITY && system.rtprioLimit >= static_cast<uint64_t>(system.fifoMin)) {
        // With a limit of 50, fifoMax 99 and below 2, top was 97 and allowed is 48. The allowed <
        // top test avoids repeating a level already refused.
        const int allowed =
            static_cast<int>(std::min<uint64_t>(system.rtprioLimit, static_cast<uint64_t>(system.fifoMax))) - below;
        if (allowed >= system.fifoMin && allowed < top && system.setFifo(allowed))
            return "SCHED_FIFO " + std::to_string(allowed);
    }
    // With below 2 this starts at -18 and weakens step by step to -1.
    for (int nice = -20 + below; nice < 0; ++nice)
        if (system.setNice(nice)) return "nice " + std::to_string(nice);
    return "normal";
}

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void KeepTerminationSignalsOff() {
    // The mask covers the calling thread and is inherited by threads it creates afterwards.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace fennick::usb
