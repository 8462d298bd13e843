#include "tools/capgen/metop_payload.h"

#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace capgen {

namespace {

constexpr uint16_t kFirstDayCount = 7304;            // 31 December 2019
constexpr uint32_t kFirstMillisecond = 86'398'000;   // 23:59:58
constexpr uint32_t kDayMilliseconds = 86'400'000;

constexpr size_t kMpduZone = 882;                    // packet zone behind the 4-byte MPDU header
constexpr size_t kHousekeepingBytes = 150;
constexpr size_t kIdlePacketBytes = 400;
constexpr uint8_t kIdleVcid = 63;

void WritePrimaryHeader(uint8_t* p, int apid, uint16_t sequence, size_t length) {
    p[0] = static_cast<uint8_t>(0x08 | ((apid >> 8) & 0x07));  // version 0, secondary header
    p[1] = static_cast<uint8_t>(apid);
    p[2] = static_cast<uint8_t>(0xC0 | ((sequence >> 8) & 0x3F));  // stand-alone packet
    p[3] = static_cast<uint8_t>(sequence);
    const size_t len = length - 7;
    p[4] = static_cast<uint8_t>(len >> 8);
    p[5] = static_cast<uint8_t>(len);
}

// A packet stream cut into MPDU packet zones, each with the pointer to its first header.
class MpduStream {
public:
    // Next packet to send: fills `packet` and returns its length.
    virtual size_t nextPacket(std::vector<uint8_t>& packet) = 0;
    virtual ~MpduStream() = default;

    // VCDU bytes 6..891: two spare bytes, the 16-bit pointer word, the packet zone.
    void fill(uint8_t* mpdu) {
        uint16_t pointer = 2047;
        size_t at = 0;
        while (at < kMpduZone) {
            if (pos_ == size_) {
                size_ = nextPacket(packet_);
                pos_ = 0;
            }
            if (pos_ == 0 && pointer == 2047) pointer = static_cast<uint16_t>(at);
            const size_t n = std::min(size_ - pos_, kMpduZone - at);
            std::memcpy(mpdu + 4 + at, packet_.data() + pos_, n);
            pos_ += n;
            at += n;
        }
        mpdu[0] = 0;
        mpdu[1] = 0;
        mpdu[2] = static_cast<uint8_t>(pointer >> 8);
        mpdu[3] = static_cast<uint8_t>(pointer);
    }

private:
    std::vector<uint8_t> packet_ = std::vector<uint8_t>(kMetopPacketBytes);
    size_t size_ = 0, pos_ = 0;
};

// The AVHRR channel: per scan line the day packet, the night packet and a housekeeping
// packet; an idle packet behind every fourth line.
class AvhrrStream : public MpduStream {
    size_t nextPacket(std::vector<uint8_t>& p) override {
        for (;;) {
            const int step = step_;
            const uint64_t line = line_;
            step_ = (step_ + 1) % 4;
            if (step_ == 0) ++line_;
            switch (step) {
                case 0:
                    BuildMetopPacket(103, line, p.data());
                    return kMetopPacketBytes;
                case 1:
                    BuildMetopPacket(104, line, p.data());
                    return kMetopPacketBytes;
                case 2:
                    WritePrimaryHeader(p.data(), kMetopHousekeepingApid, static_cast<uint16_t>(line & 0x3FFF),
                                       kHousekeepingBytes);
                    for (size_t k = 6; k < kHousekeepingBytes; ++k) p[k] = static_cast<uint8_t>(line + k);
                    return kHousekeepingBytes;
                default:
                    if (line % 4 != 3) continue;
                    std::memset(p.data(), 0x55, kIdlePacketBytes);
                    WritePrimaryHeader(p.data(), 2047, 0, kIdlePacketBytes);
                    return kIdlePacketBytes;
            }
        }
    }
    int step_ = 0;
    uint64_t line_ = 0;
};

// The other channel: AVHRR packets of APID 103 whose image is not the known one, so that a
// frame of this channel let through shows in the product.
class LookAlikeStream : public MpduStream {
    size_t nextPacket(std::vector<uint8_t>& p) override {
        BuildMetopPacket(103, line_++, p.data());
        for (size_t k = kMetopSampleOffset; k < kMetopSampleOffset + kMetopSampleBytes; ++k) p[k] ^= 0xA5;
        return kMetopPacketBytes;
    }
    uint64_t line_ = 0;
};

class MetopVcdus : public PayloadSource {
public:
    explicit MetopVcdus(const CaptureSpec& spec) : scid_(spec.spacecraftId), vcid_(spec.vcid) {}
    FrameKind kind() const override { return FrameKind::Vcdu; }
    void next(uint8_t* frame) override {
        const uint32_t k = sent_++;
        if (k % 8 == 7) {
            WriteVcduHeader(frame, scid_, kIdleVcid, idleCount_++ & 0xFFFFFF);
            std::memset(frame + 6, 0x55, kVcduSize - 6);
        } else if (k % 8 == 3) {
            WriteVcduHeader(frame, scid_, kMetopOtherVcid, otherCount_++ & 0xFFFFFF);
            other_.fill(frame + 6);
        } else {
            WriteVcduHeader(frame, scid_, vcid_, count_++ & 0xFFFFFF);
            avhrr_.fill(frame + 6);
        }
    }

private:
    uint8_t scid_, vcid_;
    AvhrrStream avhrr_;
    LookAlikeStream other_;
    uint32_t sent_ = 0, count_ = 0, idleCount_ = 0, otherCount_ = 0;
};

}  // namespace

MetopTime MetopLineTime(uint64_t line) {
    const uint64_t ms = kFirstMillisecond + line * 1000 / 6;
    return {static_cast<uint16_t>(kFirstDayCount + ms / kDayMilliseconds),
            static_cast<uint32_t>(ms % kDayMilliseconds)};
}

void BuildMetopPacket(int apid, uint64_t line, uint8_t* out) {
    std::memset(out, 0, kMetopPacketBytes);
    WritePrimaryHeader(out, apid, static_cast<uint16_t>(line & 0x3FFF), kMetopPacketBytes);
    const MetopTime t = MetopLineTime(line);
    out[6] = static_cast<uint8_t>(t.dayCount >> 8);
    out[7] = static_cast<uint8_t>(t.dayCount);
    for (int k = 0; k < 4; ++k) out[8 + k] = static_cast<uint8_t>(t.millisecond >> (24 - 8 * k));
    // Four ten-bit words to five bytes, most significant bit first.
    uint8_t* samples = out + kMetopSampleOffset;
    for (int w = 0; w < kMetopImageWords; w += 4, samples += 5) {
        uint64_t group = 0;
        for (int j = 0; j < 4; ++j) group = (group << 10) | MetopImageWord(apid, line, w + j);
        for (int b = 0; b < 5; ++b) samples[b] = static_cast<uint8_t>(group >> (32 - 8 * b));
    }
    for (size_t k = kMetopSampleOffset + kMetopSampleBytes; k < kMetopPacketBytes; ++k)
        out[k] = static_cast<uint8_t>(k);
}

std::unique_ptr<PayloadSource> MakeMetopPayload(const CaptureSpec& spec) {
    return std::make_unique<MetopVcdus>(spec);
}

}  // namespace capgen
