// The Meteor-M and FY-3 payloads of the capture generator, read back without the processor's
// search stages: the frames must carry the instrument lines, bit-exact, one after the other.
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/fy3_payload.h"
#include "tools/capgen/meteor_payload.h"
#include "processor/core/meteor_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace capgen;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Generate(const CaptureSpec& spec) {
    MemoryOutput out;
    GenerateCapture(spec, out);
    return out.bytes;
}

int BitAt(const Bytes& b, uint64_t k) { return (b[k / 8] >> (7 - k % 8)) & 1; }

// First bit position where `pattern` (its low `bits` bits) begins.
int64_t FindBits(const Bytes& b, uint64_t pattern, int bits) {
    uint64_t reg = 0;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    for (uint64_t k = 0; k < b.size() * 8; ++k) {
        reg = ((reg << 1) | static_cast<uint64_t>(BitAt(b, k))) & mask;
        if (k + 1 >= static_cast<uint64_t>(bits) && reg == pattern) return static_cast<int64_t>(k + 1 - bits);
    }
    return -1;
}

// `n` bytes of the stream from bit position `bit` on.
Bytes BytesAt(const Bytes& b, uint64_t bit, size_t n) {
    Bytes out(n);
    for (size_t j = 0; j < 8 * n; ++j)
        out[j / 8] = static_cast<uint8_t>((out[j / 8] << 1) | BitAt(b, bit + j));
    return out;
}

}  // namespace

TEST(MsuMrPayload, LinesRunOnThroughTheFrameQuartersAndManchesterCodeIsUndone) {
    CaptureSpec spec;
    spec.prefix = "MN2_";
    spec.payload = "msumr";
    spec.cadus = 60;
    // The stream's lead bits chosen by the seed, and set by hand (frames then begin two
    // bytes into every odd line).
    for (int64_t lead : {int64_t{-1}, int64_t{3776}}) {
        SCOPED_TRACE(lead);
        spec.msuMrLeadBits = lead;
        const Bytes plain = Generate(spec);
        ASSERT_EQ(plain.size(), 60u * kCaduSize);

        Bytes stream;
        for (size_t i = 0; i < 60; ++i) {
            const uint8_t* cadu = plain.data() + i * kCaduSize;
            ASSERT_EQ(cadu[0], 0x1A);
            uint8_t record[corvana::kMsuMrRecordBytes];
            corvana::DemultiplexMsuMrFrame(cadu + 4, record);
            stream.insert(stream.end(), record, record + sizeof record);
        }
        const int64_t first = FindBits(stream, 0x0218A7A3, 32);
        ASSERT_GE(first, 8);
        ASSERT_LE(first, lead < 0 ? 64 : lead);
        if (lead >= 0) {
            EXPECT_EQ(first, lead);
        }
        Bytes line(kMsuMrLineBytes);
        for (uint64_t n = 0; n < 4; ++n) {
            BuildMsuMrLine(n, line.data());
            const uint64_t at = first + 8 * kMsuMrLineBytes * n;
            EXPECT_EQ(BytesAt(stream, at, kMsuMrLineBytes), line) << n;
            // Which CADU carries a line's bits: the record that holds them.
            for (uint64_t bit : {uint64_t{0}, uint64_t{5000}, 8 * kMsuMrLineBytes - 1})
                EXPECT_EQ(MsuMrLineCadu(spec, n, bit), (at + bit) / (8 * corvana::kMsuMrRecordBytes)) << n << " " << bit;
        }
    }
    spec.msuMrLeadBits = -1;
    const Bytes plain = Generate(spec);

    spec.lineCode = ManchesterCode;
    const Bytes coded = Generate(spec);
    ASSERT_EQ(coded.size(), 2 * plain.size());
    Bytes decoded(plain.size());
    for (size_t k = 0; k < plain.size() / 512; ++k)
        corvana::ManchesterDecodeBlock(coded.data() + 1024 * k, decoded.data() + 512 * k, 512);
    EXPECT_EQ(decoded, plain);
}

TEST(MsuMrPayload, LineLayout) {
    Bytes line(kMsuMrLineBytes);
    BuildMsuMrLine(7, line.data());
    EXPECT_EQ(Bytes(line.begin(), line.begin() + 8), (Bytes{0x02, 0x18, 0xA7, 0xA3, 0, 0, 0, 7}));
    // Channel 2's group in block 3: pixels 12..15 as four ten-bit words.
    const auto group = [&](int block, int channel) {
        const uint8_t* g = line.data() + kMsuMrImageOffset + 30 * block + 5 * channel;
        return (uint64_t{g[0]} << 32) | (uint64_t{g[1]} << 24) | (uint64_t{g[2]} << 16) | (uint64_t{g[3]} << 8) | g[4];
    };
    for (int s = 0; s < 4; ++s) EXPECT_EQ((group(3, 2) >> (30 - 10 * s)) & 0x3FF, MsuMrSample(7, 2, 12 + s));
    EXPECT_TRUE(std::all_of(line.begin() + 11810, line.end(), [](uint8_t b) { return b == 0; }));

    // Every n-th line carries the line marker among channel 2's samples, byte-aligned in
    // the line as the line's own marker is; the others do not.
    const Bytes clean = line;
    for (uint64_t n : {uint64_t{10}, uint64_t{7}}) {
        BuildMsuMrLine(n, line.data(), 5);
        const uint64_t x = group(100, 2);
        EXPECT_EQ(x >> 8 == 0x0218A7A3, n % 5 == 0) << n;
        for (int s = 0; s < 4; ++s) EXPECT_EQ((x >> (30 - 10 * s)) & 0x3FF, MsuMrSample(n, 2, 400 + s, 5));
    }
    EXPECT_EQ(line, clean);  // line 7 as without the marker
}

TEST(Fy3Payload, FramesRunOnThroughTheDataZonesOfOneChannel) {
    CaptureSpec spec;
    spec.prefix = "FY3B_";
    spec.payload = "fy3";
    spec.vcid = 5;
    spec.cadus = 130;
    const Bytes capture = Generate(spec);

    Bytes stream;
    std::vector<uint64_t> caduOfZone;  // the CADU each 882-byte piece of the stream came in
    int idle = 0;
    for (size_t i = 0; i < spec.cadus; ++i) {
        const uint8_t* vcdu = capture.data() + i * kCaduSize + 4;  // systematic code: data as sent
        const int vcid = vcdu[1] & 0x3F;
        if (vcid == 63) {
            ++idle;
            continue;
        }
        ASSERT_EQ(vcid, 5);
        stream.insert(stream.end(), vcdu + 10, vcdu + kVcduSize);
        caduOfZone.push_back(i);
    }
    EXPECT_EQ(idle, 130 / 8);
    const uint64_t sync = (0x284ull << 50) | (0x16Full << 40) | (0x35Cull << 30) | (0x19Dull << 20) |
                          (0x20Full << 10) | 0x095ull;
    const int64_t first = FindBits(stream, sync, 60);
    ASSERT_GE(first, 8);
    Bytes line(kFy3LineBytes);
    for (uint64_t n = 0; n < 3; ++n) {
        BuildFy3Line(n, line.data());
        const uint64_t at = first + 2 + 8 * kFy3LineBytes * n;
        EXPECT_EQ(BytesAt(stream, at, kFy3LineBytes), line) << n;
        for (uint64_t bit : {uint64_t{0}, uint64_t{100000}, 8 * kFy3LineBytes - 1})
            EXPECT_EQ(Fy3LineCadu(spec, n, bit), caduOfZone[(at + bit) / (8 * 882)]) << n << " " << bit;
    }
}

// A lost frame still takes its place in its channel's frame count, as on a real downlink:
// every frame that is sent carries the count it has in the same pass sent whole.
TEST(SatellitePayloads, LostFramesAdvanceTheirChannelsFrameCount) {
    for (const char* payload : {"fy3", "metop"}) {
        SCOPED_TRACE(payload);
        CaptureSpec spec;
        spec.payload = payload;
        spec.cadus = 200;
        const Bytes whole = Generate(spec);
        spec.dropEvery = 7;
        spec.dropCadus = {0, 1, 34};
        const Bytes lossy = Generate(spec);
        size_t sent = 0;
        for (uint64_t i = 0; i < spec.cadus; ++i) {
            if (IsDroppedCadu(spec, i)) continue;
            const uint8_t* vcdu = lossy.data() + sent++ * kCaduSize + 4;
            ASSERT_TRUE(std::equal(vcdu, vcdu + kVcduSize, whole.data() + i * kCaduSize + 4)) << "CADU " << i;
        }
        EXPECT_EQ(sent, 200u - 28 - 2);  // 34 is also a seventh one
        EXPECT_EQ(lossy.size(), sent * kCaduSize);
    }
}

// Chosen bits of chosen lines' syncs go out inverted, and nothing else changes: checked in
// the instrument stream the frames carry, at a lead set by hand.
TEST(SatellitePayloads, LineSyncErrorsInvertExactlyTheirBitsInTheStream) {
    const struct {
        const char* payload;
        uint64_t cadus;
        size_t lineBytes;
        uint64_t sync;
        int syncBits;
    } cases[] = {
        {"fy3", 130, kFy3LineBytes, (0x284ull << 50) | (0x16Full << 40) | (0x35Cull << 30) | (0x19Dull << 20) |
                                        (0x20Full << 10) | 0x095ull, 60},
        {"msumr", 60, kMsuMrLineBytes, 0x0218A7A3, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        CaptureSpec spec;
        spec.payload = c.payload;
        spec.vcid = 5;
        spec.cadus = c.cadus;
        const uint64_t lead = 21;
        spec.fy3LeadBits = spec.msuMrLeadBits = lead;
        // The instrument stream: FY-3's channel's data zones, Meteor-M's demultiplexed frames.
        const auto stream = [&] {
            const Bytes capture = Generate(spec);
            Bytes s;
            for (size_t i = 0; i < spec.cadus; ++i) {
                const uint8_t* cadu = capture.data() + i * kCaduSize;
                if (spec.payload == "msumr") {
                    uint8_t record[corvana::kMsuMrRecordBytes];
                    corvana::DemultiplexMsuMrFrame(cadu + 4, record);
                    s.insert(s.end(), record, record + sizeof record);
                } else if ((cadu[5] & 0x3F) == 5) {
                    s.insert(s.end(), cadu + 14, cadu + 4 + kVcduSize);
                }
            }
            return s;
        };
        const Bytes clean = stream();
        ASSERT_EQ(FindBits(clean, c.sync, c.syncBits), static_cast<int64_t>(lead));
        spec.lineSyncErrors = {{1, 0}, {1, c.syncBits - 1}, {2, 7}, {2, 12}, {3, c.syncBits / 2}};
        const Bytes damaged = stream();
        ASSERT_EQ(damaged.size(), clean.size());
        std::vector<uint64_t> expected, flipped;
        for (const auto& e : spec.lineSyncErrors) expected.push_back(lead + 8 * c.lineBytes * e.line + e.bit);
        std::sort(expected.begin(), expected.end());
        for (uint64_t k = 0; k < 8 * clean.size(); ++k)
            if (BitAt(clean, k) != BitAt(damaged, k)) flipped.push_back(k);
        EXPECT_EQ(flipped, expected);
    }
}

TEST(Fy3Payload, LineLayout) {
    Bytes line(kFy3LineBytes);
    BuildFy3Line(3, line.data());
    EXPECT_EQ(Bytes(line.begin(), line.begin() + 7), (Bytes{0x84, 0x5B, 0xF5, 0xC6, 0x76, 0x0F, 0x25}));
    const uint32_t ms = Fy3LineMillisecond(3);
    EXPECT_EQ(line[kFy3TimeOffset] & 7, (ms >> 24) & 7);
    EXPECT_EQ(line[kFy3TimeOffset + 3], ms & 0xFF);
    // Word 5 of the image: bits 50..59 after the image offset.
    const uint8_t* p = line.data() + kFy3ImageOffset + 6;
    EXPECT_EQ(((p[0] << 8 | p[1]) >> 4) & 0x3FF, Fy3ImageWord(3, 5));
}
