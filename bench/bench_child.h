#pragma once
// Runs a measurement in a child process so that its peak resident memory is its own.
#include <chrono>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

struct Measure {
    double seconds = 0;
    long maxRssKb = 0;
    int status = 0;
};

// Runs `work` in a child; the parent times it and reads the child's peak RSS.
inline Measure InChild(const std::function<int()>& work) {
    std::fflush(nullptr);  // or the child prints what the parent has buffered
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = work();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    Measure m;
    struct rusage usage {};
    ::wait4(pid, &m.status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.maxRssKb = usage.ru_maxrss;
    return m;
}

}  // namespace bench
