#pragma once
// What an ".hpt" frame of the generator's scan line `line` must hold in header bytes
// 10..14: the day of year (2019-12-31 is day 365, the pass runs into 2020) and the
// millisecond of day.
#include "tools/capgen/metop_payload.h"

#include <cstdint>
#include <vector>

namespace corvana::testing {

inline std::vector<uint8_t> HptTimeBytes(uint64_t line) {
    const capgen::MetopTime t = capgen::MetopLineTime(line);
    const int dayOfYear = t.dayCount == 7304 ? 365 : t.dayCount - 7304;
    return {static_cast<uint8_t>(dayOfYear >> 1),
            static_cast<uint8_t>(((dayOfYear & 1) << 7) | 0x28 | (t.millisecond >> 24)),
            static_cast<uint8_t>(t.millisecond >> 16), static_cast<uint8_t>(t.millisecond >> 8),
            static_cast<uint8_t>(t.millisecond)};
}

}  // namespace corvana::testing
