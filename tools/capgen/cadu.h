#pragma once
// Channel access data units as a CCSDS downlink sends them: the attached sync marker, then
// a 1020-byte frame - an 892-byte transfer frame with four interleaved RS(255,223) codewords'
// check symbols in dual basis, or a raw 1020-byte frame without code - optionally randomised.
#include "tools/capgen/random.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace capgen {

inline constexpr size_t kCaduSize = 1024;
inline constexpr size_t kFrameSize = 1020;   // what follows the marker
inline constexpr size_t kVcduSize = 892;     // transfer frame protected by the code
inline constexpr size_t kInterleave = 4;
inline constexpr size_t kCodeword = 255;
inline constexpr size_t kCheckSymbols = 32;
inline constexpr uint32_t kMarker = 0x1ACFFC1D;

using Cadu = std::array<uint8_t, kCaduSize>;

// The CCSDS pseudo-random sequence (x^8 + x^7 + x^5 + x^3 + 1, all ones at the start),
// 1020 bytes: what randomisation XORs onto the frame after the marker.
const std::array<uint8_t, kFrameSize>& PseudoRandomSequence();

struct CaduOptions {
    bool reedSolomon = true;  // false: the frame is taken as 1020 bytes and sent as it is
    bool randomise = false;
};

// Builds one CADU: marker, frame (VCDU + check symbols, or the raw frame), randomisation.
// `frame` holds 892 bytes with reedSolomon, 1020 without.
void BuildCadu(const uint8_t* frame, const CaduOptions& options, Cadu& out);

// Channel errors after coding: `count` distinct symbols of codeword `lane` (0..3) of the
// frame part get a random non-zero error. count is capped at 255.
void CorruptCodeword(Cadu& cadu, int lane, int count, Rng& rng);

// Flips `count` distinct bits of the marker.
void CorruptMarker(Cadu& cadu, int count, Rng& rng);

}  // namespace capgen
