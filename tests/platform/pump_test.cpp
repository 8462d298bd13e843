#include "platform/pump.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

// However often the caller asks, the real pump runs at most once per interval, and a
// caller that keeps asking gets pumped at least that often.
TEST(ThrottledPump, PumpsByTimeNotByCall) {
    int pumps = 0;
    platform::ThrottledPump pump([&] { ++pumps; }, 20ms);
    const auto start = std::chrono::steady_clock::now();
    uint64_t calls = 0;
    while (std::chrono::steady_clock::now() - start < 210ms) {
        pump();
        ++calls;
    }
    EXPECT_GT(calls, 10000u);
    EXPECT_LE(pumps, 11);
    EXPECT_GE(pumps, 3);  // generous: a loaded machine may deschedule the loop
}

TEST(ThrottledPump, SlowCallersArePumpedEveryInterval) {
    int pumps = 0;
    platform::ThrottledPump pump([&] { ++pumps; }, 20ms);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {  // a caller that works 5 ms per call
        std::this_thread::sleep_for(5ms);
        pump();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(pumps, 3);
    EXPECT_LE(pumps, elapsed / 20ms + 1);
}
