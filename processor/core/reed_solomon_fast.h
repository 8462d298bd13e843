#pragma once
// Shared by the reference decoder and its fast syndrome paths; not for other users.
#include "processor/core/reed_solomon.h"

namespace corvana {

// Decode refuses pad lengths above this, whatever the code (255 - 32 - 1).
inline constexpr int32_t kMaxPadLength = 222;
// Above this DecodeInterleaved leaves a lane alone even when Decode has corrected it.
inline constexpr int32_t kMaxTrustedCorrections = 16;

// Built by Init for the code it sets, when DecodeInterleaved can take a fast path for it.
struct ReedSolomonDecoder::FastTables {
    // RootProduct[i][x] = x times the root of syndrome i, in conventional form.
    alignas(64) uint8_t RootProduct[kMaxRoots][256];

    // 8-bit symbols only: the field mapped onto the one of the GFNI multiply instructions
    // (polynomial 0x11B), where the syndromes of four lanes are summed 32 roots at a time.
    bool Gfni = false;
    uint64_t ReceivedToGfni = 0;  // affine matrix: received byte -> conventional -> GFNI field
    uint8_t FromGfni[256];        // GFNI field -> conventional
    // Powers[j][i]: root i to the power of the symbol of row j (GFNI field; 0 past RootCount).
    alignas(64) uint8_t Powers[255][kMaxRoots];
};

}  // namespace corvana
