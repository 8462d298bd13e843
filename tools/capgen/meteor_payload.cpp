/*
 * Generates the Meteor MSU-MR test stream and the tools that go with it. BuildMsuMrLine writes one
 * instrument line. MsuMrFrames appends such lines to a bit queue behind a few random lead bits and
 * cuts the queue into raw frames, so lines and frames do not start together. Manchester is a
 * separate stage that sits in front of the channel sink and doubles the bits. MsuMrLineCadu
 * computes where a line bit lands without generating anything, so it must repeat the same lead
 * draw and frame arithmetic as MsuMrFrames.
 */
#include "tools/capgen/meteor_payload.h"

#include "tools/capgen/bit_queue.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"

#include <array>
#include <cstring>

namespace capgen {

// Bytes not written below stay zero: 8 to 49 ahead of the image and the 40 behind it. The line
// count keeps only the low 32 bits of `line`.
void BuildMsuMrLine(uint64_t line, uint8_t* out, uint32_t markerEvery) {
    std::memset(out, 0, kMsuMrLineBytes);
    out[0] = 0x02, out[1] = 0x18, out[2] = 0xA7, out[3] = 0xA3;
    for (int k = 0; k < 4; ++k) out[4 + k] = static_cast<uint8_t>(line >> (24 - 8 * k));
    // Block b, channel c: four samples (pixels 4b .. 4b+3) as a 40-bit big-endian number.
    for (int b = 0; b < kMsuMrPixels / 4; ++b)
        for (int c = 0; c < 6; ++c) {
            uint64_t x = 0;
            for (int s = 0; s < 4; ++s) x = (x << 10) | MsuMrSample(line, c, 4 * b + s, markerEvery);
            // Each block holds 5 bytes for each of six channels. Pixel 400 of channel 2 is in
            // block 100, so its group starts at 50 + 3000 + 10 = 3060.
            uint8_t* g = out + kMsuMrImageOffset + 30 * b + 5 * c;
            for (int k = 0; k < 5; ++k) g[k] = static_cast<uint8_t>(x >> (32 - 8 * k));
        }
}

namespace {

// Random bits before the first line marker: the stream starts at any bit offset.
Rng LeadRng(const CaptureSpec& spec) { return Rng(spec.seed ^ 0x4D53554D52ull); }
// A negative msuMrLeadBits asks for a random lead of 8 to 64 bits. That case takes one draw from
// `rng`, so the length must be drawn before the lead bits themselves, from a fresh LeadRng.
uint64_t LeadBits(const CaptureSpec& spec, Rng& rng) {
    return spec.msuMrLeadBits >= 0 ? static_cast<uint64_t>(spec.msuMrLeadBits) : 8 + rng.below(57);
}

// Line bytes a frame carries: its four quarters less their first 18 bytes each.
constexpr size_t kLineBytesPerFrame = kFrameSize - 4 * 18;

constexpr std::array<uint16_t, 256> MakeManchesterTable() {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint16_t code = 0;
        // The highest bit goes first and each bit becomes a pair: 0x02 gives 01 six times, then
        // 10, then 01, which is 0x5559.
        for (int bit = 7; bit >= 0; --bit) code = static_cast<uint16_t>((code << 2) | (((b >> bit) & 1) ? 2 : 1));
        t[b] = code;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kManchester = MakeManchesterTable();

class Manchester : public BitSink {
public:
    explicit Manchester(BitSink& next) : next_(next) {}
    void putBytes(const uint8_t* data, size_t n) override {
        // Output is twice the input, so long input passes through this buffer in pieces of 512
        // bytes.
        uint8_t coded[2 * 512];
        while (n) {
            const size_t m = n < 512 ? n : 512;
            for (size_t k = 0; k < m; ++k) {
                coded[2 * k] = static_cast<uint8_t>(kManchester[data[k]] >> 8);
                coded[2 * k + 1] = static_cast<uint8_t>(kManchester[data[k]]);
            }
            next_.putBytes(coded, 2 * m);
            data += m;
            n -= m;
        }
    }
    void putBits(uint32_t value, int count) override {
        for (int k = count - 1; k >= 0; --k) next_.putBits(((value >> k) & 1u) ? 2u : 1u, 2);
    }
    // Inversion can be left to the next sink, because an inverted pair is the code of the inverted
    // bit.
    void setInverted(bool inverted) override { next_.setInverted(inverted); }
    void finish(uint8_t fill) override { next_.finish(fill); }

private:
    BitSink& next_;
};

// The line stream behind random lead bits, cut into the quarters of raw frames.
class MsuMrFrames : public PayloadSource {
public:
    explicit MsuMrFrames(const CaptureSpec& spec)
        : syncErrors_(spec.lineSyncErrors), line_(kMsuMrLineBytes), markerEvery_(spec.msuMrMarkerEvery) {
        Rng rng = LeadRng(spec);
        const uint64_t lead = LeadBits(spec, rng);
        for (uint64_t k = 0; k < lead; ++k) stream_.putBits(static_cast<uint32_t>(rng.next() >> 63), 1);
    }
    FrameKind kind() const override { return FrameKind::Raw; }
    void next(uint8_t* frame) override {
        for (size_t start = 0; start < kFrameSize; start += 256) {
            // The last quarter is shorter: 1020 - 768 = 252 bytes, of which 234 are line bytes,
            // against 238 in the others.
            const size_t n = (start + 256 < kFrameSize ? 256 : kFrameSize - start) - 18;
            while (stream_.available() < n) {
                BuildMsuMrLine(lines_, line_.data(), markerEvery_);
                // The error lookup needs the index of the line just built, so lines_ advances only
                // here.
                InvertBits(line_.data(), LineSyncErrorBits(syncErrors_, lines_++));
                stream_.putBytes(line_.data(), line_.size());
            }
            std::memset(frame + start, 0, 18);
            // All four quarters of a frame carry the same count, cut to 16 bits, and then their
            // own number 0 to 3.
            frame[start] = static_cast<uint8_t>(count_ >> 8);
            frame[start + 1] = static_cast<uint8_t>(count_);
            frame[start + 2] = static_cast<uint8_t>(start / 256);
            stream_.take(frame + start + 18, n);
        }
        ++count_;
    }

private:
    std::vector<CaptureSpec::SyncBitError> syncErrors_;
    BitQueue stream_;
    std::vector<uint8_t> line_;
    uint32_t markerEvery_;
    uint64_t lines_ = 0;
    uint32_t count_ = 0;
};

}  // namespace

std::unique_ptr<BitSink> ManchesterCode(BitSink& channel) { return std::make_unique<Manchester>(channel); }

uint64_t MsuMrLineCadu(const CaptureSpec& spec, uint64_t line, uint64_t bit) {
    Rng rng = LeadRng(spec);
    return (LeadBits(spec, rng) + 8 * kMsuMrLineBytes * line + bit) / (8 * kLineBytesPerFrame);
}

std::unique_ptr<PayloadSource> MakeMsuMrPayload(const CaptureSpec& spec) {
    return std::make_unique<MsuMrFrames>(spec);
}

}  // namespace capgen
