#include "platform/pump.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = platform::ThrottledPump::Clock;

namespace {

// The tests' clock: it moves only when the test moves it, so a loaded machine that
// deschedules the loop changes nothing.
Clock::time_point fakeNow;
Clock::time_point FakeClock() { return fakeNow; }

}  // namespace

// However often the caller asks, the real pump runs at most once per interval, and a
// caller that keeps asking gets pumped at least that often, late by no more than one of
// its own calls or the pump's clock-reading period (about a millisecond).
TEST(ThrottledPump, PumpsByTimeNotByCall) {
    const struct {
        const char* name;
        Clock::duration perCall;
        Clock::duration length;
    } callers[] = {
        {"a search step", 100ns, 210ms},
        {"a record", 1us, 210ms},
        {"a slow record", 5ms, 150ms},
        {"slower than the interval", 35ms, 400ms},
    };
    for (const auto& c : callers) {
        SCOPED_TRACE(c.name);
        fakeNow = Clock::time_point{} + 1h;
        std::vector<Clock::time_point> pumped;
        platform::ThrottledPump pump([&] { pumped.push_back(fakeNow); }, 20ms, &FakeClock);
        const Clock::time_point start = fakeNow;
        while (fakeNow - start < c.length) {
            fakeNow += c.perCall;
            pump();
        }
        const Clock::duration lateness = std::max<Clock::duration>(c.perCall, 1ms);
        ASSERT_GE(pumped.size(), static_cast<size_t>(c.length / (20ms + lateness)));
        EXPECT_LE(pumped.size(), static_cast<size_t>(c.length / 20ms));
        Clock::time_point last = start;
        for (const Clock::time_point at : pumped) {
            EXPECT_GE(at - last, 20ms);
            EXPECT_LE(at - last, 20ms + lateness);
            last = at;
        }
        EXPECT_EQ(pump.pumpsRun(), pumped.size());
    }
}
