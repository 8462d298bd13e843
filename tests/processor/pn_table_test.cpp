/*
 * Checks that PnTable starts with four zero bytes and then repeats one 255-byte sequence as far as
 * index 1023.
 */
#include "processor/core/pn_table.h"

#include <gtest/gtest.h>

using corvana::PnTable;

TEST(PnTable, MarkerBytesZeroThenTheCcsdsSequence) {
    const uint8_t start[] = {0xFF, 0x48, 0x0E, 0xC0, 0x9A, 0x0D, 0x70, 0xBC,
                             0x8E, 0x2C, 0x93, 0xAD, 0xA7, 0xB7, 0x46, 0xCE};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(PnTable[j], 0) << j;
    for (int j = 0; j < 16; ++j) EXPECT_EQ(PnTable[4 + j], start[j]) << j;
    // Index 259 is 4 + 255, where the sequence starts again.
    EXPECT_EQ(PnTable[259], 0xFF);
    EXPECT_EQ(PnTable[260], 0x48);
    EXPECT_EQ(PnTable[261], 0x0E);
}

TEST(PnTable, RepeatsEvery255Bytes) {
    for (int j = 4; j + 255 < 1024; ++j) ASSERT_EQ(PnTable[j], PnTable[j + 255]) << j;
    // and not with any shorter period
    for (int period = 1; period < 255; ++period) {
        bool same = true;
        // One mismatch rules a period out, so the scan stops at the first.
        for (int j = 4; j + period < 1024 && same; ++j) same = PnTable[j] == PnTable[j + period];
        EXPECT_FALSE(same) << period;
    }
}
