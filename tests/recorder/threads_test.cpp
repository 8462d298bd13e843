// The recorder's own threads: the priority they ask for, and the signals they leave to the
// main thread.
#include "recorder/core/write_thread.h"
#include "recorder/usb/simulated.h"
#include "recorder/usb/thread_priority.h"
#include "threads.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace fennick;
using namespace fennick::usb;

// A system that grants SCHED_FIFO up to a level and nice down to a level; what it was asked.
// One level below (the file writes behind the reads) is below whatever the top one got.
TEST(ThreadPriority, HighestTheSystemGrants) {
    const struct {
        const char* what;
        int fifoGranted;     // highest level granted, 0: none
        uint64_t limit;      // RLIMIT_RTPRIO
        int niceGranted;     // lowest nice granted, 0: none
        const char* result;
        std::vector<int> fifoAsked;
        int below = 0;
    } cases[] = {
        {"privileged", 99, 0, -20, "SCHED_FIFO 99", {99}},
        {"rtprio 95", 95, 95, -20, "SCHED_FIFO 95", {99, 95}},
        {"rtprio 1", 1, 1, 0, "SCHED_FIFO 1", {99, 1}},
        {"rtprio above the maximum", 99, 200, 0, "SCHED_FIFO 99", {99}},
        {"rtprio 0, nice allowed", 0, 0, -10, "nice -10", {99}},
        {"nothing granted", 0, 0, 0, "normal", {99}},
        // Unlimited, yet refused (no real-time budget): nothing lower is tried in vain.
        {"unlimited but refused", 0, RLIM_INFINITY, -5, "nice -5", {99}},
        {"rtprio 50 but refused", 0, 50, 0, "normal", {99, 50}},
        {"privileged, one below", 99, 0, -20, "SCHED_FIFO 98", {98}, 1},
        {"rtprio 95, one below", 95, 95, -20, "SCHED_FIFO 94", {98, 94}, 1},
        {"rtprio 1, one below: no real-time level is left", 1, 1, -20, "nice -19", {98}, 1},
        {"nice only, one below", 0, 0, -20, "nice -19", {98}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> asked;
        PrioritySystem s;
        s.fifoMin = 1;
        s.fifoMax = 99;
        s.rtprioLimit = c.limit;
        s.setFifo = [&](int p) {
            asked.push_back(p);
            return p <= c.fifoGranted;
        };
        s.setNice = [&](int n) { return c.niceGranted < 0 && n >= c.niceGranted; };
        EXPECT_EQ(RaiseThreadPriority(s, c.below), c.result);
        EXPECT_EQ(asked, c.fifoAsked);
    }
}

// The handlers of SIGINT, SIGTERM and SIGHUP do not restart system calls: only the main
// thread may take them, never a thread in the middle of a read or write.
TEST(RecorderThreads, LeaveTheTerminationSignalsToTheMainThread) {
    TransferParams params;
    SimulatedBus bus({SimReceiver(std::make_shared<CountingPattern>(), 1e6)});
    TWriteThread thread(true, params, [&] { return bus.BulkInEndPoint(); });
    for (const char* name : {"fennick-write", "fennick-file", "fennick-sim"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Eventually([&] { return !ThreadsNamed(name).empty(); }));  // named once set up
        for (const pid_t tid : ThreadsNamed(name)) {
            const uint64_t blocked = BlockedSignals(tid);
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_TRUE(blocked >> (sig - 1) & 1) << sig;
        }
    }
    EXPECT_FALSE(BlockedSignals(::gettid()) >> (SIGTERM - 1) & 1);  // the main thread takes them
}
