#pragma once
// What the stage benchmarks share: a measurement in a child process, so that its peak
// resident memory is its own, and sizes given with a suffix.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// "400M", "2G", "64K" or plain bytes.
inline uint64_t ParseSize(const char* text) {
    char* end = nullptr;
    uint64_t v = std::strtoull(text, &end, 10);
    if (*end == 'K') v <<= 10;
    if (*end == 'M') v <<= 20;
    if (*end == 'G') v <<= 30;
    return v;
}

}  // namespace bench
