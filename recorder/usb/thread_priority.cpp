#include "recorder/usb/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fennick::usb {

std::string RaiseThreadPriority() {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0)
        return "SCHED_FIFO " + std::to_string(sp.sched_priority);
    const auto tid = static_cast<id_t>(::gettid());
    for (int nice = -20; nice < 0; ++nice)
        if (::setpriority(PRIO_PROCESS, tid, nice) == 0) return "nice " + std::to_string(nice);
    return "normal";
}

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace fennick::usb
