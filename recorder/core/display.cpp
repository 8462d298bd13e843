/*
 * Formats times, byte counts and durations as the window's texts; no state is kept between calls.
 */
#include "recorder/core/display.h"

#include "platform/convert.h"

#include <algorithm>

namespace fennick {

std::string CaptureStamp(const std::tm& t) {
    // tm counts years from 1900 and months from 0.
    return platform::Format("%04d-%02d-%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                            t.tm_hour, t.tm_min, t.tm_sec);
}

std::string CaptureFileName(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return CaptureStamp(local) + ".bin";
}

std::string CounterCaption(int64_t totalBytes) {
    // Whole KB only: 2047 bytes show as 1.
    return platform::Format("Write to file: %lld KB", static_cast<long long>(totalBytes / 1024));
}

std::string DurationText(std::chrono::nanoseconds d) {
    // Rounds up, and lifts zero or negative stretches to 1.
    const auto ms = std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(d).count(), 1);
    if (ms < 1000) return platform::Format("%lld ms", static_cast<long long>(ms));
    // Tenths are cut, not rounded: 2570 ms gives "2.5 s".
    return platform::Format("%lld.%lld s", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000 / 100));
}

}  // namespace fennick
