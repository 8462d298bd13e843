#pragma once
// The instrument-line synchroniser: finds an instrument's line sync at any bit position
// in a byte stream and writes fixed-length lines that begin exactly at it. One procedure,
// two members (FY-3 "mpdu_x.mpd" -> "FY3x_.fy3", Meteor-M "MSU-MR.dmx" -> "MN2_.mnx").
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvana {

// A sync as transmitted: `length` bits, the first one in bit 63 of `bits`.
struct SyncBits {
    uint64_t bits;
    int length;
};

// Eight 24-bit patterns: entry k is sync bits firstBit+k .. firstBit+k+23, so three input
// bytes of which the first begins with sync bit firstBit+k equal entry k.
using SyncTable = std::array<uint32_t, 8>;
constexpr SyncTable MakeSyncTable(SyncBits sync, int firstBit) {
    SyncTable t{};
    for (int k = 0; k < 8; ++k)
        t[k] = static_cast<uint32_t>((sync.bits << (firstBit + k)) >> 40) & 0xFFFFFFu;
    return t;
}

// The HRPT frame sync, six ten-bit words, as 60 bits.
constexpr SyncBits Fy3FrameSync() {
    constexpr uint16_t words[6] = {0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095};
    uint64_t bits = 0;
    for (uint16_t w : words) bits = (bits << 10) | w;
    return {bits << 4, 60};
}
// The MSU-MR line marker 02 18 A7 A3.
constexpr SyncBits Mn2LineMarker() { return {uint64_t{0x0218A7A3} << 32, 32}; }

inline constexpr SyncTable Fy3SyncTable = MakeSyncTable(Fy3FrameSync(), 2);
inline constexpr SyncTable Mn2SyncTable = MakeSyncTable(Mn2LineMarker(), 0);

struct LineSyncMember {
    const char* inputFile;
    const char* outputFile;
    size_t lineLength;          // L; the search window is 3 L
    const SyncTable* table;
    SyncBits sync;              // the table's sync, whole: a line sync found inside a line
    int firstBit;               // is checked in full, from the line's first bit (b) on
    const char* startLine;
    const char* endLine;        // "%s": the output path
    bool syncDebugLine;         // per-sync line while the FY3ASM debug option is checked
    // How many lines on a sync may still begin a line where the stream keeps every byte in
    // its place across a loss (the frame count's zeros): the lines up to it are written.
    int64_t filledReachLines;
};

extern const LineSyncMember kFy3LineSync;
extern const LineSyncMember kMn2LineSync;

// One line byte cut at shift k from the byte before the match position and the byte at it.
constexpr uint8_t CutLineByte(uint8_t before, uint8_t at, int k) {
    return static_cast<uint8_t>(((before << (8 - k)) & 0xFF) | (at >> k));
}

// Cuts the member's lines. A line followed at once by the next line's sync is whole; so
// are the lines up to a sync a whole number of lines on, whose own syncs were damaged or
// lost with a frame.
// Otherwise a line is dropped only on evidence that it lost bytes: a sync of its shift
// inside it that the line behind that sync confirms, or such a sync any distance but
// whole lines further on while the next line's first byte is not where it should begin.
// Next to such a line, a sync with a few bits wrong exactly one line before a sync that
// counts, or where the next line should begin, still begins a whole line, and confirms a
// sync one line before it; so do such syncs before the first sync the search finds. A sync
// the search finds off the grid of the lines before it begins a line only when something
// after it confirms it.
void AlignLines(StageHost& host, const LineSyncMember& member);

void AlignFy3Lines(StageHost& host, RunValues& values);
void AlignMn2Lines(StageHost& host, RunValues& values);

}  // namespace corvana
