#include "platform/pump.h"

namespace platform {

namespace {
// A clock read costs tens of nanoseconds and a search step a few, so the clock is read
// about every 0.1-1 ms of the caller's work, whatever its rate.
constexpr int32_t kMaxStride = 1 << 14;
constexpr auto kCheckLow = std::chrono::microseconds(100);
constexpr auto kCheckHigh = std::chrono::microseconds(1000);
}  // namespace

ThrottledPump::ThrottledPump(std::function<void()> pump, std::chrono::milliseconds interval, Now now)
    : pump_(std::move(pump)), now_(now), interval_(interval), last_(now_()), lastCheck_(last_) {}

void ThrottledPump::slowPath() {
    const auto now = now_();
    const auto sinceCheck = now - lastCheck_;
    lastCheck_ = now;
    if (sinceCheck < kCheckLow && stride_ < kMaxStride) stride_ *= 2;
    else if (sinceCheck > kCheckHigh && stride_ > 1) stride_ /= 2;
    countdown_ = stride_;
    if (now - last_ < interval_) return;
    last_ = now;
    ++pumps_;
    if (pump_) pump_();
    lastCheck_ = now_();  // the pump's own time is not the caller's rate
}

void ThrottledPump::force() {
    countdown_ = stride_;
    last_ = lastCheck_ = now_();
    ++pumps_;
    if (pump_) pump_();
}

}  // namespace platform
