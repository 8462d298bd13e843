#pragma once
// Shared by the reference decoder and its fast paths; not for other users.
#include "processor/core/reed_solomon.h"

namespace corvana {

// Decode refuses pad lengths above this, whatever the code (255 - 32 - 1).
inline constexpr int32_t kMaxPadLength = 222;
// Above this DecodeInterleaved leaves a lane alone even when Decode has corrected it.
inline constexpr int32_t kMaxTrustedCorrections = 16;

// What the correction of one lane found, before anything is written. The dual-basis map
// is linear, so a corrected lane differs from the received one by the images of the
// error values alone: they are XORed into the interleaved block where they belong, and
// the lane is never gathered or written back whole.
struct RsLaneFix {
    int32_t count = 0;             // as Decode: -1 uncorrectable, 0 clean, else roots located
    uint8_t loc[ReedSolomonDecoder::kMaxRoots];    // in the full-length codeword, Chien order
    uint8_t value[ReedSolomonDecoder::kMaxRoots];  // error values as received bytes
};

// Built by Init for the code it sets, when DecodeInterleaved can take a fast path for it.
struct RsFastTables {
    static constexpr int32_t kMaxRoots = ReedSolomonDecoder::kMaxRoots;

    // RootProduct[i][x] = x times the root of syndrome i, in conventional form.
    alignas(64) uint8_t RootProduct[kMaxRoots][256];
    // Exp2[k] = alpha^(k mod n) for k < 2n: a sum of two logarithms needs no reduction.
    uint8_t Exp2[512];
    // By Chien point i (alpha^i, 1 <= i <= n): the symbol position it locates, and the
    // logarithm of Forney's factor alpha^(i * (FirstRoot - 1)).
    uint8_t Location[256];
    uint8_t ForneyLog[256];

    // 8-bit symbols only: the field mapped onto the one of the GFNI multiply instructions
    // (polynomial 0x11B), where all four lanes are decoded.
    bool Gfni = false;
    uint64_t ReceivedToGfni = 0;  // affine matrix: received byte -> conventional -> GFNI field
    uint64_t GfniToReceived = 0;  // and back, for error values
    // Powers[j][i]: root i to the power of the symbol of row j (GFNI field; 0 past RootCount).
    alignas(64) uint8_t Powers[255][kMaxRoots];
    // ChienPoints[i - 1] = alpha^i in the GFNI field; the last byte is 0, where the locator
    // is 1, so that the 256th lane never shows a root.
    alignas(64) uint8_t ChienPoints[256];
    uint8_t ForneyFactor[256];  // alpha^ForneyLog[i], GFNI field
};

#if defined(__x86_64__) || defined(__i386__)
#define CORVANA_RS_X86 1
// The four lanes of an interleaved block of `rows` rows: syndromes, locator, roots and
// error values, all in the GFNI field. Nothing is written to the block.
void GfniDecodeLanes512(const uint8_t* block, int32_t rows, int32_t roots, int32_t pad,
                        const RsFastTables& t, RsLaneFix (&fixes)[4]);
void GfniDecodeLanes256(const uint8_t* block, int32_t rows, int32_t roots, int32_t pad,
                        const RsFastTables& t, RsLaneFix (&fixes)[4]);
#endif

}  // namespace corvana
