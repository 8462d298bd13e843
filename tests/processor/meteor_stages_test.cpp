// Manchester decoding and MSU-MR demultiplexing.
#include "processor/core/meteor_stages.h"

#include "processor/core/plain_host.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvana;
using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// Manchester encoding as a receiver would see it: 1 -> "10", 0 -> "01".
Bytes ManchesterEncode(const Bytes& data) {
    Bytes out;
    for (uint8_t b : data) {
        uint16_t code = 0;
        // Bits go in from the most significant down, each shifting two code bits in, so 0xC3
        // (11000011) becomes 1010010101011010, stored high byte first as 0xA5 0x5A.
        for (int bit = 7; bit >= 0; --bit) code = static_cast<uint16_t>((code << 2) | (((b >> bit) & 1) ? 2 : 1));
        out.push_back(static_cast<uint8_t>(code >> 8));
        out.push_back(static_cast<uint8_t>(code));
    }
    return out;
}

}  // namespace

// Only the first bit of each pair counts. 0x55 0xAA gives 0000 then 1111, hence 0x0F, and the
// pairs 11 and 00, which no encoder produces, still decode as 1 and 0 instead of being rejected.
TEST(ManchesterDecode, TakesTheFirstHalfOfEveryPair) {
    const struct { uint8_t a, b, out; } pairs[] = {
        {0xA5, 0x5A, 0xC3}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0x55, 0xAA, 0x0F},
        {0x80, 0x00, 0x80}, {0x00, 0x02, 0x01}, {0x40, 0x01, 0x00},  // second halves ignored
    };
    for (const auto& p : pairs) {
        const uint8_t in[2] = {p.a, p.b};
        // None of the expected values is 0x5C, so a decoder that leaves the output untouched fails
        // every row.
        uint8_t out = 0x5C;
        // The count is in output bytes: 1 here consumes two input bytes.
        ManchesterDecodeBlock(in, &out, 1);
        EXPECT_EQ(out, p.out) << std::hex << int(p.a) << " " << int(p.b);
    }
}

TEST(ManchesterDecode, UndoesTheEncodingOfAWholeBlock) {
    const Bytes data = RandomBytes(kManchesterBlockOut, 7);
    const Bytes coded = ManchesterEncode(data);
    Bytes out(kManchesterBlockOut);
    ManchesterDecodeBlock(coded.data(), out.data(), out.size());
    EXPECT_EQ(out, data);
}

TEST(DecodeManchesterStage, WholeBlocksOnlyWithSizeLabelAndProgress) {
    // A block is 1024 coded bytes and yields 512. 1023 falls one short and gives nothing, while
    // 2148 is two blocks plus 100 bytes that are dropped.
    const struct { size_t inputBytes; int64_t blocks; } cases[] = {
        {1023, 0}, {2048, 2}, {2148, 2}, {0, 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const Bytes data = RandomBytes(c.inputBytes / 2, 3);
        Bytes input = ManchesterEncode(data);
        // Encoding gives an even length, so 1023 starts as 511 data bytes, 1022 coded, and gets
        // one filler byte. The other sizes are unchanged.
        input.resize(c.inputBytes, 0x55);
        WriteBytes(dir.file("MN2_2019-07-15_123456.bin"), input);

        PlainHost host;
        host.s.AsmIn1Edit = dir.file("MN2_2019-07-15_123456.bin");
        RunValues values;
        int64_t maxDuringLoop = -1;
        // Keeps the progress maximum seen at the first pump. The initial -1 matches no case, so
        // even the empty input has to pump at least once, with the maximum already set.
        host.onPump = [&] { if (maxDuringLoop < 0) maxDuringLoop = host.progressMax; };
        DecodeManchester(host, values);

        SCOPED_TRACE(c.inputBytes);
        EXPECT_EQ(values.InputFileSize, static_cast<int64_t>(c.inputBytes));
        EXPECT_EQ(host.label1, "File size " + std::to_string(c.inputBytes) + " bytes");
        EXPECT_EQ(maxDuringLoop, static_cast<int64_t>(c.inputBytes / 1024));
        const Bytes out = ReadBytes(dir.file("cvcdu.man"));
        // Has to stop the test on a mismatch, because std::equal below reads out.size() bytes from
        // data without checking its length.
        ASSERT_EQ(out.size(), 512u * c.blocks);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        const std::vector<std::string> expected = {
            "Starting Manchester decoding...", "",
            "Manchester decodig done!  " + std::to_string(c.blocks) + " lines decoding.", "", "",
            std::string(54, '*'), ""};
        EXPECT_EQ(host.lines, expected);
        EXPECT_EQ(host.progress, 0);
        EXPECT_EQ(host.progressMax, c.blocks);
    }
}

TEST(MsuMrDemultiplex, KeepsEachQuarterAfterItsFirst18Bytes) {
    uint8_t frame[kMeteorFrameBytes];
    // The values repeat every 256 bytes, so each quarter's first kept byte is 0x12 (18). This
    // shows the offset within a quarter but not which quarter a byte came from; the random frame
    // below settles that.
    for (size_t k = 0; k < sizeof frame; ++k) frame[k] = static_cast<uint8_t>(k);
    uint8_t record[kMsuMrRecordBytes];
    DemultiplexMsuMrFrame(frame, record);
    const struct { size_t recordByte; uint8_t value; } spots[] = {
        {0, 0x12}, {1, 0x13}, {237, 0xFF}, {238, 0x12}, {475, 0xFF},
        {476, 0x12}, {713, 0xFF}, {714, 0x12}, {947, 0xFB},
    };
    for (const auto& s : spots) EXPECT_EQ(record[s.recordByte], s.value) << s.recordByte;

    // Every record byte against the frame byte it comes from.
    const struct { size_t record, frame, count; } ranges[] = {
        {0, 18, 238}, {238, 274, 238}, {476, 530, 238}, {714, 786, 234}};
    const Bytes random = RandomBytes(kMeteorFrameBytes, 11);
    DemultiplexMsuMrFrame(random.data(), record);
    // The last quarter is only 252 bytes long, so it keeps 234 where the others keep 238: 3 * 238
    // + 234 = 948.
    for (const auto& r : ranges)
        for (size_t i = 0; i < r.count; ++i)
            ASSERT_EQ(record[r.record + i], random[r.frame + i]) << r.record + i;
}

TEST(DemultiplexMsuMrStage, HalvesTheSizeFirstAndCountsWholeFrames) {
    ScratchDir dir;
    const int64_t n = 5;
    const Bytes cadu = RandomBytes(kMeteorFrameBytes * n + 700, 5);
    WriteBytes(dir.file("cadu.pds"), cadu);

    PlainHost host;
    RunValues values;
    // 10202 halves to 5101, and 5101 / 1020 is 5 with one byte over. Without the halving first,
    // the progress maximum would be 10. The file itself holds five frames and a 700-byte tail that
    // must give no record.
    values.InputFileSize = 2 * 1020 * n + 2;
    int64_t maxDuringLoop = -1;
    host.onPump = [&] { if (maxDuringLoop < 0) maxDuringLoop = host.progressMax; };
    DemultiplexMsuMr(host, values);

    EXPECT_EQ(values.InputFileSize, 1020 * n + 1);
    EXPECT_EQ(maxDuringLoop, n);
    const Bytes out = ReadBytes(dir.file("MSU-MR.dmx"));
    ASSERT_EQ(out.size(), static_cast<size_t>(948 * n));
    uint8_t record[kMsuMrRecordBytes];
    // Checking the last record, at 948 * 4 = 3792, also catches any slip in frame or record stride
    // that builds up over the earlier ones.
    DemultiplexMsuMrFrame(cadu.data() + 1020 * 4, record);
    EXPECT_TRUE(std::equal(record, record + 948, out.begin() + 948 * 4));
    const std::vector<std::string> expected = {
        "Starting MSU-MR demultiplexing...", "", "Demiltiplexing done!  5 lines decoding.", "", "",
        std::string(54, '*'), ""};
    EXPECT_EQ(host.lines, expected);
    EXPECT_EQ(host.progressMax, n);
    EXPECT_EQ(host.progress, 0);
}
