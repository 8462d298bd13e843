#pragma once
// Time-throttled event pump: callers may ask after every record or byte; the real pump
// (the window's event processing) runs at most once per interval.
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class ThrottledPump {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    // `now`: the clock (tests give one they move by hand).
    explicit ThrottledPump(std::function<void()> pump,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(30),
                           Now now = &Clock::now);

    // Cheap on the fast path: the clock is read only every few calls.
    void operator()() {
        if (--countdown_ > 0) return;
        slowPath();
    }

    // Pump now, whatever the time (a state change the operator should see at once).
    void force();

    uint64_t pumpsRun() const { return pumps_; }

private:
    void slowPath();

    std::function<void()> pump_;
    Now now_;
    Clock::duration interval_;
    Clock::time_point last_;       // last pump
    Clock::time_point lastCheck_;  // last clock read
    int32_t stride_ = 1;           // calls between clock reads, adapted to the caller's rate
    int32_t countdown_ = 1;
    uint64_t pumps_ = 0;
};

}  // namespace platform
