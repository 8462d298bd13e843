#pragma once
// The first 15 bytes of every ".hpt" and ".C10" frame: the HRPT frame sync, an
// identification word, the day of year and the millisecond of day, as ten-bit words
// written most significant bit first. Both product writers fill it; they differ only in
// the values they pass.
#include <cstdint>

namespace corvana {

inline constexpr int kHrptFrameHeaderLength = 15;
inline constexpr uint8_t kHrptFrameSync[7] = {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9};

struct HrptFrameHeader {
    uint8_t idLow = 0;        // low four bits of byte 7 (the high four are always 0101)
    uint8_t byte8 = 0;
    int dayOfYear = 1;        // 1..366
    uint8_t timeHigh = 0;     // ORed into byte 11 as given: a writer that wants only
                              // millisecond bits 26..24 masks it itself
    uint8_t time[3] = {};     // millisecond bits 23..0, most significant byte first

    // Writes bytes 0..14 of `frame`; byte 9 is 0.
    void write(uint8_t* frame) const;
};

// Day of year (1..366) of the date `dayCount` days after 1 January 2000.
int DayOfYearFromDayCount(int dayCount);

// Day of year (1..366) of a valid calendar date.
int DayOfYear(int year, unsigned month, unsigned day);

}  // namespace corvana
