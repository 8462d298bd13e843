#pragma once
// What the window shows while recording: the capture name, the counter and the light.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace fennick {

// "yyyy-mm-dd_hhnnss" of a broken-down local time, every field with its leading zeros.
std::string CaptureStamp(const std::tm& local);

// The name part START forms: the stamp of the local time t followed by ".bin".
std::string CaptureFileName(std::time_t t);

// "Write to file: <KB> KB"; the count is 64-bit, a fast recording passes 2 GiB in a minute.
std::string CounterCaption(int64_t totalBytes);

// A stretch of time as the warnings tell it: "40 ms" up to a second, then "2.5 s". A
// stretch never reads as nothing: anything under a millisecond is "1 ms".
std::string DurationText(std::chrono::nanoseconds d);

inline constexpr const char* kCounterIdle = "Write to file:  ------";

// The running light steps by 5 up to 200 and starts again at 0.
inline int32_t NextLedPos(int32_t ledPos) {
    ledPos += 5;
    return ledPos > 200 ? 0 : ledPos;
}

}  // namespace fennick
