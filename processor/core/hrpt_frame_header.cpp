/*
 * Packs sync, identification, day of year and time into a frame's first 15 bytes, and turns day
 * counts or calendar dates into the one-based day that this packing takes.
 */
#include "processor/core/hrpt_frame_header.h"

#include <chrono>
#include <cstring>

namespace corvana {

namespace {

int DayOfYear(std::chrono::sys_days date) {
    using namespace std::chrono;
    const year_month_day ymd{date};
    return static_cast<int>((date - sys_days{ymd.year() / January / 1}).count()) + 1;
}

}  // namespace

void HrptFrameHeader::write(uint8_t* frame) const {
    std::memcpy(frame, kHrptFrameSync, sizeof kHrptFrameSync);
    frame[7] = static_cast<uint8_t>(0x50 | (idLow & 0x0F));
    frame[8] = byte8;
    frame[9] = 0x00;
    frame[10] = static_cast<uint8_t>((dayOfYear >> 1) & 0xFF);
    // The day's nine bits straddle two bytes: day 301 gives 0x96 in byte 10 and leaves its low bit
    // as 0x80 here.
    frame[11] = static_cast<uint8_t>(((dayOfYear & 1) << 7) | 0x28 | timeHigh);
    frame[12] = time[0];
    frame[13] = time[1];
    frame[14] = time[2];
}

int DayOfYearFromDayCount(int dayCount) {
    using namespace std::chrono;
    // Count 0 gives day 1, and count 366 gives day 1 again because 2000 is a leap year.
    return DayOfYear(sys_days{2000y / January / 1} + days{dayCount});
}

int DayOfYear(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    return DayOfYear(sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}});
}

}  // namespace corvana
