/*
 * Builds channel frames and damages them on purpose. BuildCadu writes the marker, adds
 * Reed-Solomon check symbols if asked, and then XORs the pseudo-random sequence over everything
 * after the marker. The two corrupting functions work on the finished frame, so their errors look
 * like channel errors to a receiver.
 */
#include "tools/capgen/cadu.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <fec.h>
}

namespace capgen {

const std::array<uint8_t, kFrameSize>& PseudoRandomSequence() {
    static const std::array<uint8_t, kFrameSize> table = [] {
        std::array<uint8_t, kFrameSize> t{};
        uint8_t state = 0xFF;  // s_k ... s_(k+7), s_k in bit 7
        for (uint8_t& byte : t) {
            for (int bit = 0; bit < 8; ++bit) {
                const int out = state >> 7;
                // The shifts bring the four taps down to bit 0; the mask below drops the rest. The
                // first eight outputs are the starting ones, so the table begins 0xFF, 0x48.
                const int s = (state >> 7) ^ (state >> 4) ^ (state >> 2) ^ state;  // s_k+s_(k+3)+s_(k+5)+s_(k+7)
                byte = static_cast<uint8_t>((byte << 1) | out);
                state = static_cast<uint8_t>((state << 1) | (s & 1));
            }
        }
        return t;
    }();
    return table;
}

void BuildCadu(const uint8_t* frame, const CaduOptions& options, Cadu& out) {
    out[0] = kMarker >> 24;
    out[1] = (kMarker >> 16) & 0xFF;
    out[2] = (kMarker >> 8) & 0xFF;
    out[3] = kMarker & 0xFF;
    uint8_t* body = out.data() + 4;
    if (options.reedSolomon) {
        std::memcpy(body, frame, kVcduSize);
        uint8_t data[kCodeword - kCheckSymbols];
        uint8_t parity[kCheckSymbols];
        for (size_t lane = 0; lane < kInterleave; ++lane) {
            // Symbol p of a lane is at body[p * 4 + lane], check symbols included: lane 1 has its
            // first one, p = 223, at body[893]. CorruptCodeword relies on this layout.
            for (size_t j = 0; j < kCodeword - kCheckSymbols; ++j) data[j] = frame[j * kInterleave + lane];
            encode_rs_ccsds(data, parity, 0);
            for (size_t j = 0; j < kCheckSymbols; ++j) body[kVcduSize + j * kInterleave + lane] = parity[j];
        }
    } else {
        std::memcpy(body, frame, kFrameSize);
    }
    // Comes after coding, so that the check symbols are randomised too.
    if (options.randomise) {
        const auto& pn = PseudoRandomSequence();
        for (size_t j = 0; j < kFrameSize; ++j) body[j] ^= pn[j];
    }
}

void CorruptCodeword(Cadu& cadu, int lane, int count, Rng& rng) {
    count = std::clamp(count, 0, static_cast<int>(kCodeword));
    // Partial Fisher-Yates over the codeword's positions picks distinct symbols.
    uint8_t positions[kCodeword];
    for (size_t j = 0; j < kCodeword; ++j) positions[j] = static_cast<uint8_t>(j);
    for (int k = 0; k < count; ++k) {
        const uint32_t pick = k + rng.below(static_cast<uint32_t>(kCodeword - k));
        std::swap(positions[k], positions[pick]);
        // The error is never zero, so the XOR always changes the symbol.
        const uint8_t error = static_cast<uint8_t>(1 + rng.below(255));
        cadu[4 + positions[k] * kInterleave + static_cast<size_t>(lane)] ^= error;
    }
}

void CorruptMarker(Cadu& cadu, int count, Rng& rng) {
    count = std::clamp(count, 0, 32);
    uint8_t bits[32];
    for (int j = 0; j < 32; ++j) bits[j] = static_cast<uint8_t>(j);
    for (int k = 0; k < count; ++k) {
        const uint32_t pick = k + rng.below(static_cast<uint32_t>(32 - k));
        std::swap(bits[k], bits[pick]);
        // Bit 0 is the first sent: bit 10 flips 0x20 in the second byte. As the positions are
        // distinct, no flip undoes another.
        cadu[bits[k] / 8] ^= static_cast<uint8_t>(0x80 >> (bits[k] % 8));
    }
}

}  // namespace capgen
