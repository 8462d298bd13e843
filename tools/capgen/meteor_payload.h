#pragma once
// Meteor-M N2 / N2-2: MSU-MR lines of 11850 bytes, each beginning with the line marker
// 02 18 A7 A3, as one bit stream carried in the four quarters of 1020-byte frames (each
// quarter's first 18 bytes are the frame's own), sent without Reed-Solomon code and,
// unless the receiver decodes it, Manchester-coded. The six channels hold a known image.
#include "tools/capgen/bit_sink.h"
#include "tools/capgen/payload.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace capgen {

inline constexpr size_t kMsuMrLineBytes = 11850;
inline constexpr int kMsuMrMarkerBits = 32;
inline constexpr size_t kMsuMrImageOffset = 50;   // 392 blocks of 30 bytes from here
inline constexpr int kMsuMrPixels = 1568;         // per channel and line

// Where a line that carries the line marker among its samples has it: the four samples of
// this channel from this pixel on, as five bytes 02 18 A7 A3 0C.
inline constexpr int kMsuMrMarkerChannel = 2;
inline constexpr int kMsuMrMarkerPixel = 400;
inline constexpr uint16_t kMsuMrMarkerSamples[4] = {0x008, 0x18A, 0x1E8, 0x30C};

// The known image: ten-bit sample of `channel` (0..5) at `pixel` (0..1567) of line `line`,
// in a pass whose every `markerEvery`-th line (0: none) carries the line marker.
inline uint16_t MsuMrSample(uint64_t line, int channel, int pixel, uint32_t markerEvery = 0) {
    if (markerEvery && line % markerEvery == 0 && channel == kMsuMrMarkerChannel && pixel >= kMsuMrMarkerPixel &&
        pixel < kMsuMrMarkerPixel + 4)
        return kMsuMrMarkerSamples[pixel - kMsuMrMarkerPixel];
    return static_cast<uint16_t>((pixel * 5 + line * 3 + static_cast<uint64_t>(channel) * 170) & 0x3FF);
}

// Line `line` of the stream: marker, line count, the image's samples in channel groups.
void BuildMsuMrLine(uint64_t line, uint8_t* out, uint32_t markerEvery = 0);

// Manchester line code in front of `channel`: 1 -> 10, 0 -> 01.
std::unique_ptr<BitSink> ManchesterCode(BitSink& channel);

std::unique_ptr<PayloadSource> MakeMsuMrPayload(const CaptureSpec& spec);

// The CADU (index from 0, dropped ones included) of a pass made by `spec` that carries
// bit `bit` of line `line`.
uint64_t MsuMrLineCadu(const CaptureSpec& spec, uint64_t line, uint64_t bit);

}  // namespace capgen
