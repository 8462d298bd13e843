#pragma once
// FY-3: instrument frames of 26050 bytes, each beginning with the 60-bit HRPT frame sync,
// as one bit stream (the first sync at any bit offset) carried in bytes 10..891 of the
// transfer frames of one virtual channel, with idle frames of VCID 63 between them and the
// Reed-Solomon code. The frames hold a known image and a time code.
#include "tools/capgen/payload.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace capgen {

inline constexpr size_t kFy3LineBytes = 26050;
inline constexpr int kFy3SyncBits = 60;
inline constexpr size_t kFy3ImageOffset = 436;  // image words from this line byte on
inline constexpr int kFy3ImageWords = 20484;    // ten-bit words (25605 bytes) before the time code
inline constexpr size_t kFy3TimeOffset = 26044; // low three bits, then three bytes: ms of day

// The known image: ten-bit word `word` (0..20483) of line `line`.
inline uint16_t Fy3ImageWord(uint64_t line, int word) {
    return static_cast<uint16_t>((static_cast<uint64_t>(word) * 7 + line * 11) & 0x3FF);
}
// Millisecond of day of line `line` (six lines a second from noon).
inline uint32_t Fy3LineMillisecond(uint64_t line) {
    return static_cast<uint32_t>((43200000 + line * 167) % 86400000);
}

// Line `line` as the line synchroniser cuts it: from bit 2 of its frame sync on, 26050
// bytes, so that it ends with the first two bits of the next frame's sync.
void BuildFy3Line(uint64_t line, uint8_t* out);

std::unique_ptr<PayloadSource> MakeFy3Payload(const CaptureSpec& spec);

// The CADU (index from 0, idle and dropped ones included) of a pass made by `spec` that
// carries bit `bit` of line `line` as BuildFy3Line gives it.
uint64_t Fy3LineCadu(const CaptureSpec& spec, uint64_t line, uint64_t bit);

}  // namespace capgen
