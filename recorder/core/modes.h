#pragma once
// The fifteen receiver modes: what the list shows, the command-line word, the capture
// prefix, the read size and time-out, and the decoder command with its two outcome texts.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace fennick {

struct SatelliteMode {
    const char* listText;
    const char* keyword;
    const char* prefix;
    int32_t xferSize;     // bytes per queued read
    int32_t xferTimeout;  // ms the write thread waits for one read
    uint8_t command;      // decoder command byte
    const char* acceptedText;
    const char* failedText;
};

inline constexpr int kModeCount = 15;
extern const std::array<SatelliteMode, kModeCount> kModes;

// Size of each receive buffer; no mode reads more.
inline constexpr int32_t kBufferSize = 2097152;
// In force until a mode is applied.
inline constexpr const char* kDefaultPrefix = "Data_";
inline constexpr int32_t kDefaultXferSize = kBufferSize;
inline constexpr int32_t kDefaultXferTimeout = 20000;

// Row whose keyword equals the word exactly (case-sensitive), or -1.
int FindModeByKeyword(std::string_view word);

// Written by a mode change at any time, read by the write thread at each read it queues
// and each wait: no lock, each value read and written whole.
struct TransferParams {
    std::atomic<int32_t> XferSize{kDefaultXferSize};
    std::atomic<int32_t> XferTimeout{kDefaultXferTimeout};
};

inline bool IsModeIndex(int k) { return k >= 0 && k < kModeCount; }

}  // namespace fennick
