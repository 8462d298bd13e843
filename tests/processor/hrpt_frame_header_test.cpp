#include "processor/core/hrpt_frame_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace corvana;

namespace {

// Ten-bit word k (1-based) of a frame read most significant bit first.
int Word(const uint8_t* frame, int k) {
    int value = 0;
    for (int bit = (k - 1) * 10; bit < k * 10; ++bit)
        value = (value << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1);
    return value;
}

}  // namespace

TEST(HrptFrameHeader, DayOfYearFromTheDayCount) {
    const struct { int dayCount; int dayOfYear; } cases[] = {
        {0, 1},        // 1 January 2000
        {59, 60},      // 29 February 2000
        {365, 366},    // 31 December 2000, a leap year
        {366, 1},      // 1 January 2001
        {730, 365},    // 31 December 2001
        {7135, 196},   // 15 July 2019
        {65535, 157},  // 6 June 2179, the last day count
    };
    for (const auto& c : cases) EXPECT_EQ(DayOfYearFromDayCount(c.dayCount), c.dayOfYear) << c.dayCount;
    EXPECT_EQ(DayOfYear(2019, 12, 31), 365);
    EXPECT_EQ(DayOfYear(2020, 12, 31), 366);
    EXPECT_EQ(DayOfYear(2019, 1, 1), 1);
}

TEST(HrptFrameHeader, BytesForTheProductWriters) {
    const struct {
        HrptFrameHeader header;
        std::array<uint8_t, 15> bytes;
    } cases[] = {
        // day count 0: day 1, odd: byte 10 = 0, bit 7 of byte 11 set
        {{0x1, 0x00, DayOfYearFromDayCount(0), 0x05, {0x26, 0x5B, 0xFF}},
         {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x51, 0x00, 0x00, 0x00, 0xAD, 0x26, 0x5B, 0xFF}},
        // day count 365: day 366, even: byte 10 = 0xB7, bit 7 clear
        {{0x3, 0x00, DayOfYearFromDayCount(365), 0x00, {0x00, 0x00, 0x01}},
         {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x53, 0x00, 0x00, 0xB7, 0x28, 0x00, 0x00, 0x01}},
        // day count 366: day 1 again
        {{0x5, 0x00, DayOfYearFromDayCount(366), 0x00, {0x12, 0x34, 0x56}},
         {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x55, 0x00, 0x00, 0x00, 0xA8, 0x12, 0x34, 0x56}},
        // a source byte above 7 is ORed in whole
        {{0x7, 0x00, 2, 0xF0, {0, 0, 0}},
         {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x57, 0x00, 0x00, 0x01, 0xF8, 0x00, 0x00, 0x00}},
        // the C10 values: id 0, byte 8 0x34, day 196 (15 July 2019)
        {{0x0, 0x34, 196, 0x07, {0xAA, 0xBB, 0xCC}},
         {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50, 0x34, 0x00, 0x62, 0x2F, 0xAA, 0xBB, 0xCC}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 16> frame;
        frame.fill(0xEE);
        c.header.write(frame.data());
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), frame.begin()))
            << "day " << c.header.dayOfYear << " id " << int(c.header.idLow);
        EXPECT_EQ(frame[15], 0xEE);  // 15 bytes, no more
    }
}

TEST(HrptFrameHeader, TenBitWordsCarryTheSyncDayAndMillisecond) {
    const uint32_t ms = 86'399'999;  // the last millisecond of a day: all 27 bits in use
    HrptFrameHeader h;
    h.idLow = 0x3;
    h.byte8 = 0x00;
    h.dayOfYear = 289;
    h.timeHigh = static_cast<uint8_t>(ms >> 24);
    h.time[0] = static_cast<uint8_t>(ms >> 16);
    h.time[1] = static_cast<uint8_t>(ms >> 8);
    h.time[2] = static_cast<uint8_t>(ms);
    uint8_t frame[15];
    h.write(frame);
    const int sync[6] = {0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095};
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(Word(frame, k), sync[k - 1]) << k;
    EXPECT_EQ(Word(frame, 7), 0x0C0);
    EXPECT_EQ(Word(frame, 8), 0x000);
    EXPECT_EQ(Word(frame, 9), 289 << 1);
    EXPECT_EQ(Word(frame, 10), (0b101 << 7) | static_cast<int>((ms >> 20) & 0x7F));
    EXPECT_EQ(Word(frame, 11), static_cast<int>((ms >> 10) & 0x3FF));
    EXPECT_EQ(Word(frame, 12), static_cast<int>(ms & 0x3FF));

    h.idLow = 0;
    h.byte8 = 0x34;  // the C10 identification
    h.write(frame);
    EXPECT_EQ(Word(frame, 7), 0x00D);
    EXPECT_EQ(Word(frame, 8), 0x000);
}
