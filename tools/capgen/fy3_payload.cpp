#include "tools/capgen/fy3_payload.h"

#include "tools/capgen/bit_queue.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"

#include <cstring>
#include <vector>

namespace capgen {

namespace {

// The HRPT frame sync as 60 bits, right-aligned.
constexpr uint64_t kFrameSync = (0x284ull << 50) | (0x16Full << 40) | (0x35Cull << 30) |
                                (0x19Dull << 20) | (0x20Full << 10) | 0x095ull;

constexpr size_t kZoneOffset = 10;  // instrument bytes in a transfer frame
constexpr uint8_t kIdleVcid = 63;
constexpr uint32_t kIdleEvery = 8;

// Random bits before the first frame sync: the stream starts at any bit offset.
Rng LeadRng(const CaptureSpec& spec) { return Rng(spec.seed ^ 0x465933ull); }
uint64_t LeadBits(const CaptureSpec& spec, Rng& rng) {
    return spec.fy3LeadBits >= 0 ? static_cast<uint64_t>(spec.fy3LeadBits) : 8 + rng.below(57);
}

}  // namespace

void BuildFy3Line(uint64_t line, uint8_t* out) {
    std::memset(out, 0, kFy3LineBytes);
    BitQueue bits;
    bits.putBits(static_cast<uint32_t>(kFrameSync >> 32), 26);  // sync bits 2..27
    bits.putBits(static_cast<uint32_t>(kFrameSync), 32);        // sync bits 28..59
    bits.putBits(0, 6);                                         // to a whole byte
    bits.take(out, bits.available());
    BitQueue image;
    for (int w = 0; w < kFy3ImageWords; ++w) image.putBits(Fy3ImageWord(line, w), 10);
    image.take(out + kFy3ImageOffset, image.available());
    const uint32_t ms = Fy3LineMillisecond(line);
    out[kFy3TimeOffset] = static_cast<uint8_t>(ms >> 24);
    out[kFy3TimeOffset + 1] = static_cast<uint8_t>(ms >> 16);
    out[kFy3TimeOffset + 2] = static_cast<uint8_t>(ms >> 8);
    out[kFy3TimeOffset + 3] = static_cast<uint8_t>(ms);
    out[kFy3LineBytes - 1] = 0x02;  // the next frame's sync bits 0 and 1
}

namespace {

class Fy3Vcdus : public PayloadSource {
public:
    explicit Fy3Vcdus(const CaptureSpec& spec)
        : syncErrors_(spec.lineSyncErrors), scid_(spec.spacecraftId), vcid_(spec.vcid), line_(kFy3LineBytes) {
        Rng rng = LeadRng(spec);
        const uint64_t lead = LeadBits(spec, rng);
        for (uint64_t k = 0; k < lead; ++k) stream_.putBits(static_cast<uint32_t>(rng.next() >> 63), 1);
    }
    FrameKind kind() const override { return FrameKind::Vcdu; }
    void next(uint8_t* frame) override {
        if (++sent_ % kIdleEvery == 0) {
            WriteVcduHeader(frame, scid_, kIdleVcid, idleCount_++ & 0xFFFFFF);
            std::memset(frame + 6, 0x55, kVcduSize - 6);
            return;
        }
        WriteVcduHeader(frame, scid_, vcid_, count_++ & 0xFFFFFF);
        frame[6] = 0, frame[7] = 0, frame[8] = 0x3F, frame[9] = 0xFF;
        const size_t n = kVcduSize - kZoneOffset;
        while (stream_.available() < n) {
            // A frame on the wire: the two sync bits before the cut line, then the line
            // without its last two bits (which the next frame's sync supplies).
            BuildFy3Line(lines_, line_.data());
            const uint64_t errors = LineSyncErrorBits(syncErrors_, lines_++);
            InvertBits(line_.data(), errors << 2);
            stream_.putBits(0x2 ^ static_cast<uint32_t>(errors >> 62), 2);
            stream_.putBytes(line_.data(), kFy3LineBytes - 1);
            stream_.putBits(line_[kFy3LineBytes - 1] >> 2, 6);
        }
        stream_.take(frame + kZoneOffset, n);
    }

private:
    std::vector<CaptureSpec::SyncBitError> syncErrors_;
    uint8_t scid_, vcid_;
    BitQueue stream_;
    std::vector<uint8_t> line_;
    uint64_t lines_ = 0;
    uint32_t count_ = 0, idleCount_ = 0, sent_ = 0;
};

}  // namespace

uint64_t Fy3LineCadu(const CaptureSpec& spec, uint64_t line, uint64_t bit) {
    Rng rng = LeadRng(spec);
    // The line begins at bit 2 of its frame on the wire; every eighth CADU is idle.
    const uint64_t streamBit = LeadBits(spec, rng) + 8 * kFy3LineBytes * line + 2 + bit;
    const uint64_t dataFrame = streamBit / (8 * (kVcduSize - kZoneOffset));
    return dataFrame + dataFrame / (kIdleEvery - 1);
}

std::unique_ptr<PayloadSource> MakeFy3Payload(const CaptureSpec& spec) {
    return std::make_unique<Fy3Vcdus>(spec);
}

}  // namespace capgen
