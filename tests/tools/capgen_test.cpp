/*
 * Tests the capture generator from the bottom up: bit packing, single CADUs, whole captures in
 * memory, and finally the command line program. Output is judged by separate means where possible:
 * a bit-by-bit marker search, libfec's Reed-Solomon decoder and the processor's own randomiser
 * table. A typical capture test fills a CaptureSpec, runs it through Generate, cuts CADUs out at
 * computed bit positions and decodes their four lanes. Decoding repairs the CADU in place, so the
 * order of decoding and comparing matters.
 */
#include "tools/capgen/bit_sink.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "processor/core/pn_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <fec.h>
}

using namespace capgen;

namespace {

// Bits count from the most significant end: k = 0 is the 0x80 bit of the first byte, k = 8 that of
// the second.
int BitAt(const std::vector<uint8_t>& bytes, uint64_t k) { return (bytes[k / 8] >> (7 - k % 8)) & 1; }

// Bit positions where the marker starts, exactly, in the given polarity.
std::vector<uint64_t> MarkerPositions(const std::vector<uint8_t>& bytes, bool inverted) {
    std::vector<uint64_t> found;
    uint32_t reg = 0;
    const uint32_t want = inverted ? ~kMarker : kMarker;
    for (uint64_t k = 0; k < bytes.size() * 8; ++k) {
        reg = (reg << 1) | static_cast<uint32_t>(BitAt(bytes, k));
        // Before k = 31 the register still holds zeros from its start value and not 32 bits of the
        // stream. The match is seen at the marker's last bit, hence k - 31 for its first.
        if (k >= 31 && reg == want) found.push_back(k - 31);
    }
    return found;
}

// The 1024 bytes that start at a bit position, in the given polarity.
Cadu CaduAt(const std::vector<uint8_t>& bytes, uint64_t bit, bool inverted) {
    // No length check: the caller must leave 8192 bits after the start position. Inversion is
    // undone bit by bit, so the result is upright.
    Cadu c{};
    for (size_t j = 0; j < kCaduSize * 8; ++j)
        c[j / 8] = static_cast<uint8_t>((c[j / 8] << 1) | (BitAt(bytes, bit + j) ^ (inverted ? 1 : 0)));
    return c;
}

// Decodes each lane with libfec; returns the corrected symbols per lane (-1 beyond repair).
std::array<int, 4> DecodeLanes(Cadu& c) {
    // Lanes are interleaved byte by byte behind the 4 marker bytes: symbol j of a lane sits at 4 +
    // 4j + lane, so lane 1 has bytes 5, 9, 13 and so on. The frame must already be derandomised.
    // Each lane is written back after decoding, so the caller's CADU changes.
    std::array<int, 4> result{};
    for (int lane = 0; lane < 4; ++lane) {
        uint8_t cw[kCodeword];
        for (size_t j = 0; j < kCodeword; ++j) cw[j] = c[4 + j * 4 + lane];
        // No padding and no known erasures: the code can then repair up to 16 wrong symbols in a
        // codeword.
        const int r = decode_rs_ccsds(cw, nullptr, 0, 0);
        result[lane] = r < 0 ? -1 : r;
        for (size_t j = 0; j < kCodeword; ++j) c[4 + j * 4 + lane] = cw[j];
    }
    return result;
}

std::vector<uint8_t> Generate(const CaptureSpec& spec, CaptureSummary* summary = nullptr) {
    MemoryOutput out;
    const CaptureSummary s = GenerateCapture(spec, out);
    if (summary) *summary = s;
    // Checked for each capture made here, so every test that uses this helper also tests the
    // reported byte count.
    EXPECT_EQ(s.bytes, out.bytes.size());
    return out.bytes;
}

// The number n goes into both the header and the counting bytes after its 6 bytes, so frames with
// different numbers can be told apart.
void FillVcdu(uint8_t* vcdu, uint32_t n) {
    WriteVcduHeader(vcdu, 11, 9, n);
    for (size_t k = 0; k < kVcduSize - 6; ++k) vcdu[6 + k] = CountingByte(n, k);
}

}  // namespace

// All eight bit offsets are tried, because whole bytes are split across output bytes in a
// different way at each. Bits written before the switch must keep their polarity.
TEST(ChannelWriter, PacksBitsAtEveryOffsetAndInvertsFromTheSwitch) {
    for (int lead = 0; lead < 8; ++lead) {
        MemoryOutput out;
        {
            ChannelWriter w(out);
            w.putBits(0x5A, lead);  // low `lead` bits of 0101 1010
            const uint8_t bytes[] = {0x1A, 0xCF};
            w.putBytes(bytes, 2);
            w.setInverted(true);
            w.putBytes(bytes, 1);
            w.putBits(0b101, 3);
            EXPECT_EQ(w.bitCount(), static_cast<uint64_t>(lead + 27));
            // The fill goes out as given, not inverted: the expected text ends in zeros although
            // inversion is on. At lead 5 the 32 bits end on a byte and nothing is filled.
            w.finish(0x00);
        }
        std::string expected;
        for (int k = lead - 1; k >= 0; --k) expected += ((0x5A >> k) & 1) ? '1' : '0';
        expected += "0001101011001111" "11100101" "010";
        while (expected.size() % 8) expected += '0';
        std::string got;
        for (uint64_t k = 0; k < out.bytes.size() * 8; ++k) got += BitAt(out.bytes, k) ? '1' : '0';
        EXPECT_EQ(got, expected) << "lead " << lead;
    }
}

TEST(Cadu, PseudoRandomSequenceAgreesWithTheProcessorsTable) {
    const auto& pn = PseudoRandomSequence();
    // The processor's table counts from the start of the CADU, the generator's from the frame
    // behind the 4 marker bytes.
    for (size_t j = 0; j < kFrameSize; ++j) ASSERT_EQ(pn[j], corvana::PnTable[4 + j]) << j;
}

// The marker is compared before derandomising, which shows that it is never randomised itself. The
// same XOR applied again gives the frame back.
TEST(Cadu, CodedFrameHasTheMarkerTheVcduAndCleanCodewords) {
    uint8_t vcdu[kVcduSize];
    FillVcdu(vcdu, 77);
    for (bool randomise : {false, true}) {
        Cadu c;
        BuildCadu(vcdu, {true, randomise}, c);
        EXPECT_EQ(c[0], 0x1A);
        EXPECT_EQ(c[1], 0xCF);
        EXPECT_EQ(c[2], 0xFC);
        EXPECT_EQ(c[3], 0x1D);
        if (randomise)
            for (size_t j = 0; j < kFrameSize; ++j) c[4 + j] ^= PseudoRandomSequence()[j];
        // Compared before DecodeLanes, which would repair a wrong byte and hide it.
        EXPECT_EQ(std::memcmp(c.data() + 4, vcdu, kVcduSize), 0);
        EXPECT_EQ(DecodeLanes(c), (std::array<int, 4>{0, 0, 0, 0})) << randomise;
    }
}

// Without coding, the caller's data fills the whole frame, including the place where check symbols
// would stand.
TEST(Cadu, RawFrameIsSentUncoded) {
    uint8_t frame[kFrameSize];
    for (size_t k = 0; k < kFrameSize; ++k) frame[k] = static_cast<uint8_t>(k * 3);
    Cadu c;
    BuildCadu(frame, {false, false}, c);
    EXPECT_EQ(std::memcmp(c.data() + 4, frame, kFrameSize), 0);
}

// The cases stand on both sides of the limit: 16 wrong symbols are still repaired, 40 are not. The
// fixed seed keeps the error positions the same on each run.
TEST(Cadu, CodewordErrorsHitOnlyTheirLaneAndDecodeAsTheCodePromises) {
    uint8_t vcdu[kVcduSize];
    FillVcdu(vcdu, 3);
    Cadu clean;
    BuildCadu(vcdu, {true, false}, clean);
    Rng rng(42);
    const struct { int lane, count, decoded; } cases[] = {
        {0, 1, 1}, {1, 16, 16}, {2, 8, 8}, {3, 40, -1},
    };
    for (const auto& k : cases) {
        Cadu c = clean;
        CorruptCodeword(c, k.lane, k.count, rng);
        int differing = 0;
        for (size_t j = 0; j < kFrameSize; ++j) {
            if (c[4 + j] == clean[4 + j]) continue;
            EXPECT_EQ(static_cast<int>(j % 4), k.lane);
            ++differing;
        }
        // Holds only if the errors fall on distinct symbols and each one really changes its byte.
        EXPECT_EQ(differing, k.count);
        std::array<int, 4> expected{0, 0, 0, 0};
        expected[k.lane] = k.decoded;
        EXPECT_EQ(DecodeLanes(c), expected);
        if (k.decoded >= 0) {
            EXPECT_EQ(c, clean);
        }
    }
}

TEST(Capture, LayoutOfNoiseLeadBitsAndCadus) {
    CaptureSpec spec;
    spec.cadus = 5;
    spec.noiseBefore = 100;
    spec.leadBits = 13;
    spec.noiseAfter = 50;
    CaptureSummary summary;
    const auto bytes = Generate(spec, &summary);
    EXPECT_EQ(bytes.size(), 100u + 2u + 5 * 1024u + 50u);  // 13 bits + padding into the last byte
    EXPECT_EQ(summary.caduSent, 5u);
    const auto at = MarkerPositions(bytes, false);
    // At least 5, not exactly: random noise could contain the marker by chance.
    ASSERT_GE(at.size(), 5u);
    for (uint64_t i = 0; i < 5; ++i) {
        // 100 noise bytes are 800 bits and the lead adds 13, so the first marker is at bit 813 and
        // the next at 9005, one CADU of 8192 bits later.
        EXPECT_EQ(at[i], 800 + 13 + i * 8192) << i;
        Cadu c = CaduAt(bytes, at[i], false);
        EXPECT_EQ(DecodeLanes(c), (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_EQ(c[4 + 1] & 0x3F, 9);
        EXPECT_EQ(c[4 + 4], i);  // low byte of the frame count
        EXPECT_EQ(c[4 + 6 + 10], CountingByte(static_cast<uint32_t>(i), 10));
    }
}

// The flip turns the starting polarity round: CADUs 0 to 3 are inverted, and from number 4, at bit
// 4 * 8192 = 32768, they are upright.
TEST(Capture, PolarityFromTheStartAndFlippedMidStream) {
    CaptureSpec spec;
    spec.cadus = 6;
    spec.inverted = true;
    spec.flipAt = 4;
    const auto bytes = Generate(spec);
    EXPECT_EQ(MarkerPositions(bytes, true), (std::vector<uint64_t>{0, 8192, 16384, 24576}));
    EXPECT_EQ(MarkerPositions(bytes, false), (std::vector<uint64_t>{32768, 40960}));
}

TEST(Capture, DroppedAndUncorrectableCadus) {
    CaptureSpec spec;
    spec.cadus = 12;
    spec.dropEvery = 4;  // 3, 7, 11 lost
    spec.badEvery = 5;   // 4, 9 beyond repair
    spec.errors = 16;
    CaptureSummary summary;
    const auto bytes = Generate(spec, &summary);
    // Bad CADUs are sent and count as such: 12 less 3 dropped makes 9, with the 2 bad ones among
    // them.
    EXPECT_EQ(summary.caduSent, 9u);
    EXPECT_EQ(summary.caduDropped, 3u);
    EXPECT_EQ(summary.caduBad, 2u);
    EXPECT_EQ(bytes.size(), 9u * 1024);
    const uint32_t sentIndex[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (size_t k = 0; k < 9; ++k) {
        Cadu c = CaduAt(bytes, k * 8192, false);
        const auto lanes = DecodeLanes(c);
        const uint32_t i = sentIndex[k];
        EXPECT_EQ(c[4 + 4], i) << "frame count keeps counting over lost CADUs";
        // A bad CADU is beyond repair in one lane only, its number modulo 4: lane 0 for CADU 4,
        // lane 1 for CADU 9. The other lanes carry the usual 16 errors.
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(lanes[lane], (i == 4 || i == 9) && lane == static_cast<int>(i % 4) ? -1 : 16) << i << " " << lane;
    }
}

// A CADU sent twice comes twice in a row, byte for byte, errors and marker included; the
// frames after it keep their counts.
TEST(Capture, RepeatedCadusComeTwiceAlike) {
    CaptureSpec spec;
    spec.cadus = 5;
    spec.repeatCadus = {0, 3};
    spec.dropCadus = {2};
    spec.errors = 9;
    spec.markerErrors = 2;
    CaptureSummary summary;
    const auto bytes = Generate(spec, &summary);
    EXPECT_EQ(summary.caduSent, 6u);
    ASSERT_EQ(bytes.size(), 6u * 1024);
    const uint32_t sentIndex[] = {0, 0, 1, 3, 3, 4};
    for (size_t k = 0; k < 6; ++k) {
        Cadu c = CaduAt(bytes, k * 8192, false);
        EXPECT_EQ(DecodeLanes(c), (std::array<int, 4>{9, 9, 9, 9})) << k;
        EXPECT_EQ(c[4 + 4], sentIndex[k]) << k;
    }
    // These are places in the output, not CADU numbers. They agree at 3 only because one repeat
    // and one loss before it cancel out.
    for (size_t k : {size_t{0}, size_t{3}})
        EXPECT_TRUE(std::equal(bytes.begin() + k * 1024, bytes.begin() + (k + 1) * 1024, bytes.begin() + (k + 1) * 1024))
            << "sent again alike: " << k;
    // The counter-check: places 1 and 2 hold CADUs 0 and 1, which must differ.
    EXPECT_FALSE(std::equal(bytes.begin() + 1024, bytes.begin() + 2048, bytes.begin() + 2048));
}

TEST(Capture, MarkerErrorsSpareTheFirstMarker) {
    CaptureSpec spec;
    spec.cadus = 4;
    spec.markerErrors = 3;
    const auto bytes = Generate(spec);
    for (uint64_t i = 0; i < 4; ++i) {
        // Cut at computed positions, since MarkerPositions finds exact markers only.
        const Cadu c = CaduAt(bytes, i * 8192, false);
        const uint32_t m = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
        // XOR leaves a 1 for each flipped bit, so a count of 3 also proves that three different
        // bits were hit.
        EXPECT_EQ(__builtin_popcount(m ^ kMarker), i == 0 ? 0 : 3) << i;
    }
}

// Noise and symbol errors are switched on to give the seed something to change.
TEST(Capture, SameSeedSameBytesOtherSeedOtherNoise) {
    CaptureSpec spec;
    spec.cadus = 3;
    spec.noiseBefore = 64;
    spec.errors = 5;
    const auto a = Generate(spec);
    EXPECT_EQ(Generate(spec), a);
    spec.seed = 2;
    EXPECT_NE(Generate(spec), a);
}

TEST(Capture, UnknownPayloadIsRefused) {
    CaptureSpec spec;
    spec.payload = "nonsense";
    MemoryOutput out;
    EXPECT_THROW(GenerateCapture(spec, out), std::invalid_argument);
}

TEST(Capture, FileNameLikeTheRecorders) {
    CaptureSpec spec;
    spec.prefix = "FY3B_";
    spec.stamp = "2019-07-15_101500";
    EXPECT_EQ(CaptureFileName(spec), "FY3B_2019-07-15_101500.bin");
    // An empty stamp means the current time, so only the shape can be checked: 5 prefix characters
    // and a 4-digit year put the first dash at 9, and the full date puts the underscore at 15.
    spec.stamp.clear();
    const std::string now = CaptureFileName(spec);
    ASSERT_EQ(now.size(), std::string("FY3B_yyyy-mm-dd_hhnnss.bin").size());
    EXPECT_EQ(now.substr(0, 5), "FY3B_");
    EXPECT_EQ(now[9], '-');
    EXPECT_EQ(now[15], '_');
}

TEST(CapgenCli, WritesTheNamedFileOfTheAskedSizeAndRefusesBadOptions) {
    // The process number keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("capgen_cli_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cmd = std::string(CAPGEN_BINARY) + " --out " + dir.string() +
                            " --prefix MetopB_ --stamp 2020-01-02_030405 --size 64K --lead-bits 3 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(::pclose(p), 0);
    const std::string path = (dir / "MetopB_2020-01-02_030405.bin").string();
    EXPECT_EQ(std::string(line), path + "\n");
    // 64K is an upper limit: the 3 lead bits cost one padded byte, and 64 CADUs plus that byte
    // would be 65537, one too many. So 63 fit.
    EXPECT_EQ(std::filesystem::file_size(path), 63u * 1024 + 1);
    // Several values lie just past a limit: channel 64 does not fit in six bits, and sync bits
    // count from 0, so 60 and 32 are one past the end of the FY-3 and Meteor-M syncs.
    for (const char* bad : {" --bogus", " --errors", " --vcid 64", " --payload none", " --size 12Q",
                            " --payload fy3 --sync-bit-error 4:60", " --payload msumr --sync-bit-error 4:32",
                            " --sync-bit-error 4:0", " --payload fy3 --sync-bit-error 4"}) {
        const std::string c = std::string(CAPGEN_BINARY) + " --out " + dir.string() + bad + " >/dev/null 2>&1";
        EXPECT_EQ(WEXITSTATUS(std::system(c.c_str())), 2) << bad;
    }
    std::filesystem::remove_all(dir);
}
