#pragma once
// MetOp: AVHRR source packets of 12966 bytes (APID 103 by day, 104 by night), each with a
// day count, a millisecond of day and a known image in its 12800 sample bytes, carried with
// housekeeping and idle packets as one packet stream in the MPDUs of the transfer frames of
// one virtual channel (VCID 9 unless --vcid). Packets run across MPDUs; each MPDU's pointer
// names its first packet header (2047: none). Idle frames of VCID 63 and frames of another
// channel whose MPDUs hold look-alike AVHRR packets lie between them.
#include "tools/capgen/payload.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace capgen {

inline constexpr size_t kMetopPacketBytes = 12966;
inline constexpr size_t kMetopSampleOffset = 82;   // 12800 sample bytes from here
inline constexpr size_t kMetopSampleBytes = 12800;
inline constexpr int kMetopImageWords = 10240;     // ten-bit words: 2048 pixels x 5 channels
inline constexpr uint8_t kMetopOtherVcid = 12;     // the look-alike channel
inline constexpr int kMetopHousekeepingApid = 39;

// The known image: ten-bit word `word` (0..10239) of scan line `line` of APID 103 or 104.
inline uint16_t MetopImageWord(int apid, uint64_t line, int word) {
    return static_cast<uint16_t>((static_cast<uint64_t>(word) * 5 + line * 3 + (apid == 104 ? 512u : 0u)) & 0x3FF);
}

// Time stamp of scan line `line`, six lines a second: the pass begins two seconds before
// midnight on 31 December 2019 (day count 7304) and runs into 2020.
struct MetopTime {
    uint16_t dayCount;
    uint32_t millisecond;
};
MetopTime MetopLineTime(uint64_t line);

// The AVHRR packet of `line` for APID 103 or 104, 12966 bytes.
void BuildMetopPacket(int apid, uint64_t line, uint8_t* out);

std::unique_ptr<PayloadSource> MakeMetopPayload(const CaptureSpec& spec);

}  // namespace capgen
