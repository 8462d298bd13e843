/*
 * Maps payload names to factories and implements the two plain counting payloads. FindPayload
 * looks a name up in the table from Payloads, and the row's make function turns a CaptureSpec into
 * a PayloadSource. Its kind() tells the caller which frame size next() will fill. Each counting
 * source keeps its own frame count, which goes into the header and also shifts the data pattern,
 * so a frame can be checked from its count alone.
 */
#include "tools/capgen/payload.h"

#include "tools/capgen/capture.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/fy3_payload.h"
#include "tools/capgen/meteor_payload.h"
#include "tools/capgen/metop_payload.h"

namespace capgen {

void WriteVcduHeader(uint8_t* vcdu, uint8_t spacecraftId, uint8_t vcid, uint32_t frameCount) {
    // The eight-bit spacecraft id straddles two bytes. Id 11 with VCID 9 gives 0x42 and 0xC9: the
    // upper six bits follow the version, the lower two precede the VCID.
    vcdu[0] = static_cast<uint8_t>(0x40 | (spacecraftId >> 2));
    vcdu[1] = static_cast<uint8_t>(((spacecraftId & 0x03) << 6) | (vcid & 0x3F));
    vcdu[2] = static_cast<uint8_t>(frameCount >> 16);
    vcdu[3] = static_cast<uint8_t>(frameCount >> 8);
    vcdu[4] = static_cast<uint8_t>(frameCount);
    vcdu[5] = 0;
}

namespace {

// Transfer frames of one virtual channel whose data zone is a known counting pattern.
class CountingVcdus : public PayloadSource {
public:
    explicit CountingVcdus(const CaptureSpec& spec) : scid_(spec.spacecraftId), vcid_(spec.vcid) {}
    FrameKind kind() const override { return FrameKind::Vcdu; }
    void next(uint8_t* frame) override {
        WriteVcduHeader(frame, scid_, vcid_, count_);
        for (size_t k = 0; k < kVcduSize - 6; ++k) frame[6 + k] = CountingByte(count_, k);
        // Wrapping at 24 bits keeps count_ equal to what the header can hold.
        count_ = (count_ + 1) & 0xFFFFFF;
    }

private:
    uint8_t scid_, vcid_;
    uint32_t count_ = 0;
};

// 1020-byte frames without code: a 4-byte big-endian count, then the counting pattern.
class CountingRawFrames : public PayloadSource {
public:
    explicit CountingRawFrames(const CaptureSpec&) {}
    FrameKind kind() const override { return FrameKind::Raw; }
    void next(uint8_t* frame) override {
        for (int k = 0; k < 4; ++k) frame[k] = static_cast<uint8_t>(count_ >> (24 - 8 * k));
        // The pattern index restarts at 0 behind the count, so byte 4 of frame 3 is 3 * 7 + 0 =
        // 21.
        for (size_t k = 4; k < kFrameSize; ++k) frame[k] = CountingByte(count_, k - 4);
        ++count_;
    }

private:
    uint32_t count_ = 0;
};

// PayloadRow::make is a plain function pointer and a constructor has no address, so this wraps one
// for the table.
template <class T>
std::unique_ptr<PayloadSource> Make(const CaptureSpec& spec) {
    return std::make_unique<T>(spec);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. Rows that give no fourth value have lineSyncBits 0.
const std::vector<PayloadRow>& Payloads() {
    static const std::vector<PayloadRow> rows = {
        {"vcdu", "transfer frames of one VCID with a counting data zone (RS coded)", Make<CountingVcdus>},
        {"raw", "1020-byte frames with a counting pattern, no RS code", Make<CountingRawFrames>},
        {"msumr", "Meteor-M MSU-MR lines with a known image in raw frames (Manchester unless --manchester off)",
         MakeMsuMrPayload, kMsuMrMarkerBits},
        {"metop", "MetOp AVHRR packets (APID 103 and 104) with a known image, VCID 9 unless --vcid, other "
                  "channels and APIDs mixed in (RS coded)",
         MakeMetopPayload},
        {"fy3", "FY-3 instrument frames with a known image, VCID 5 unless --vcid (RS coded)", MakeFy3Payload, kFy3SyncBits},
    };
    return rows;
}

// The match is exact, including case. An unknown name gives null, which the caller must test for.
const PayloadRow* FindPayload(const std::string& name) {
    for (const PayloadRow& row : Payloads())
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace capgen
