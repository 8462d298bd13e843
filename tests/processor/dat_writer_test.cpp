// The Meteor-M product writer: re-packing, header record, naming, records.
#include "processor/core/dat_writer.h"

#include "platform/paths.h"
#include "processor/core/plain_host.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <random>

using namespace corvana;
using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// The block starts as 0xEE, so that a byte the function leaves unwritten shows up in the
// comparison.
Bytes Repack(const Bytes& in) {
    Bytes out(kDatBlockBytes, 0xEE);
    RepackMsuMrBlock(in.data(), out.data());
    return out;
}

}  // namespace

TEST(RepackMsuMrBlock, CasesOfTenBitSamples) {
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> in, out;  // non-zero bytes
    };
    // The first case, traced: 12 34 56 78 9A holds the ten-bit samples 048, 345, 19E and 09A.
    // Their upper eight bits 12, D1, 67 and 26 go to bytes 0, 7, 15 and 22. Their lower two bits
    // 0, 1, 2 and 2 go to the shared bytes 4, 9, 19 and 24, where 1 in the third pair is 0x04, 2
    // in the first is 0x80 and 2 in the third is 0x08.
    const Case cases[] = {
        {"channel 0 group 12 34 56 78 9A",
         {{0, 0x12}, {1, 0x34}, {2, 0x56}, {3, 0x78}, {4, 0x9A}},
         {{0, 0x12}, {7, 0xD1}, {9, 0x04}, {15, 0x67}, {19, 0x80}, {22, 0x26}, {24, 0x08}}},
        {"channel 1 group 00 C0 00 00 00", {{6, 0xC0}}, {{4, 0x30}}},
        {"sample 3 of channel 5 is 3FF", {{28, 0x03}, {29, 0xFF}}, {{28, 0xFF}, {29, 0x03}}},
    };
    for (const auto& c : cases) {
        Bytes in(kDatBlockBytes, 0), expected(kDatBlockBytes, 0);
        for (auto [at, v] : c.in) in[at] = v;
        for (auto [at, v] : c.out) expected[at] = v;
        EXPECT_EQ(Repack(in), expected) << c.what;
    }
    // Twenty-four samples of ten bits fill all 240 bits of the block, so all ones must come out as
    // all ones.
    EXPECT_EQ(Repack(Bytes(kDatBlockBytes, 0xFF)), Bytes(kDatBlockBytes, 0xFF));
}

// Every sample of a block against the layout table of the format, written out by position.
TEST(RepackMsuMrBlock, PutsEverySampleInPixelOrder) {
    // Ten-bit samples that differ from each other in their upper and in their lower parts.
    auto sample = [](int c, int s) { return unsigned((4 * c + s) * 37 + 5); };
    Bytes in(kDatBlockBytes, 0);
    for (int c = 0; c < 6; ++c) {
        // Four samples make 40 bits, the first one uppermost, which are cut into five bytes from
        // the top. The largest sample, 23 * 37 + 5 = 856, still fits in ten bits.
        uint64_t x = 0;
        for (int s = 0; s < 4; ++s) x = (x << 10) | sample(c, s);
        for (int b = 0; b < 5; ++b) in[5 * c + b] = static_cast<uint8_t>(x >> (32 - 8 * b));
    }
    // {channel, sample} of the upper parts, and of the four lower parts of each fifth byte.
    const int uppers[24][3] = {
        {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {5, 4, 0}, {6, 5, 0},
        {7, 0, 1}, {8, 1, 1}, {10, 2, 1}, {11, 3, 1}, {12, 4, 1}, {13, 5, 1},
        {15, 0, 2}, {16, 1, 2}, {17, 2, 2}, {18, 3, 2}, {20, 4, 2}, {21, 5, 2},
        {22, 0, 3}, {23, 1, 3}, {25, 2, 3}, {26, 3, 3}, {27, 4, 3}, {28, 5, 3}};
    const Bytes out = Repack(in);
    // A row of the table is output byte, channel, sample.
    for (const auto& u : uppers)
        EXPECT_EQ(out[u[0]], sample(u[1], u[2]) >> 2) << "byte " << u[0];
    // Four successive rows share one byte for their lower two bits, the first row in the top pair:
    // rows 4 to 7 fill byte 9 with shifts 6, 4, 2 and 0.
    for (int g = 0; g < 6; ++g) {
        uint8_t low = 0;
        for (int j = 0; j < 4; ++j) {
            const auto& u = uppers[4 * g + j];
            low = static_cast<uint8_t>(low | ((sample(u[1], u[2]) & 3) << (6 - 2 * j)));
        }
        EXPECT_EQ(out[5 * g + 4], low) << "byte " << 5 * g + 4;
    }
}

TEST(DatHeaderRecord, ByteByByte) {
    for (bool n22 : {false, true}) {
        Bytes expected(kDatRecordBytes, 0);
        auto put = [&](size_t at, Bytes b) { std::copy(b.begin(), b.end(), expected.begin() + at); };
        auto text = [&](size_t at, std::string t) { std::copy(t.begin(), t.end(), expected.begin() + at); };
        text(0, "HRPTMeteoM2");
        // The text ends at byte 10, so this one byte makes "HRPTMeteoM22" of it and is the only
        // difference between the two headers.
        if (n22) expected[11] = 0x32;
        put(23, {0x08, 0x36, 0x01});
        put(30, {0x20});
        put(32, {0x22});
        put(34, {0x0A});
        put(36, {0x0D});
        put(40, {0x6F});
        text(96, "EXT_V004");
        put(104, {0x80, 0x3E});
        put(130, {0x63});
        put(151, {0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03});
        put(269, {1, 1, 1, 1, 1, 1, 1});
        put(279, {0x08});
        put(280, {0x9A, 0x99, 0x5D, 0x42});
        text(15992, "END_HDR_");
        put(16000, {0x46, 0x52, 0x41, 0x4D, 0x45, 0x29, 0x40, 0x02, 0x18, 0xA7, 0xA3, 0x00,
                    0x92, 0xDD, 0x9A, 0xBF});
        // Starting from 0xEE shows that the function itself clears the bytes between the fields.
        Bytes record(kDatRecordBytes, 0xEE);
        FillDatHeaderRecord(record.data(), n22);
        for (size_t i = 0; i < kDatRecordBytes; ++i)
            ASSERT_EQ(record[i], expected[i]) << "byte " << i << (n22 ? " N2-2" : " N2");
    }
    // The four bytes at 280 are a little-endian float; memcpy gives its value on a little-endian
    // host.
    float f;
    const uint8_t le[4] = {0x9A, 0x99, 0x5D, 0x42};
    std::memcpy(&f, le, 4);
    EXPECT_FLOAT_EQ(f, 55.4f);
}

TEST(DatProductPath, CutFromTheCapturePath) {
    // The product name is the file name without its MN2_ or MN22_ prefix, without ".bin" and the
    // two characters before it, and with the satellite's suffix added. A file name that lacks the
    // prefix is kept from its start, even when a folder in the path has it.
    const struct { const char* input; bool n22; const char* product; } cases[] = {
        {"D:/RAW/MN2_2019-07-15_123456.bin", false, "2019-07-15_1234_MN2.dat"},
        {"MN22_2021-03-01_081500.bin", true, "2021-03-01_0815_MN22.dat"},
        {"/data/MN22_2021-03-01_081500.bin", true, "2021-03-01_0815_MN22.dat"},
        {"D:/RAW/MN2_pass7.dat", false, "pass7.dat_MN2.dat"},
        // folders never steer the product out of the current directory
        {"/data/MN2_x/MN2_2019-07-15_123456.bin", false, "2019-07-15_1234_MN2.dat"},
        {"/data/MN22_../../etc/MN22_2021-03-01_081500.bin", true, "2021-03-01_0815_MN22.dat"},
        {"/data/MN2_x/pass_2019-07-15_123456.bin", false, "pass_2019-07-15_1234_MN2.dat"},
        {"MN2_.bin", false, ".bin_MN2.dat"},  // ".bin" at position 1: nothing removed
    };
    const std::string cwd = platform::CurrentDir();
    for (const auto& c : cases)
        EXPECT_EQ(DatProductPath(c.input, c.n22), platform::JoinPath(cwd, c.product)) << c.input;
}

class WriteDatFileTest : public ::testing::Test {
protected:
    // The writer reads MN2_.mnx from the current directory, for an MN22 capture as well.
    void write(size_t bytes) {
        input = RandomBytes(bytes, 31);
        WriteBytes(dir.file("MN2_.mnx"), input);
    }

    ScratchDir dir;
    PlainHost host;
    RunValues values;
    Bytes input;
};

// Header record first, then one data record for every line: the first line is kept.
TEST_F(WriteDatFileTest, HeaderThenOneDataRecordPerLine) {
    // Three lines and 100 bytes over, which must give no record.
    write(3 * kMsuMrLineBytes + 100);
    host.s.AsmIn1Edit = "/cap/MN22_2021-03-01_081500.bin";
    values.MeteorN22 = true;
    // The flag asks for the header record. The writer clears it once that record is written and
    // counts the record too, so three lines give 4.
    values.DatHeaderPending = true;
    WriteDatFile(host, values);

    const std::string product = dir.file("2021-03-01_0815_MN22.dat");
    const Bytes out = ReadBytes(product);
    ASSERT_EQ(out.size(), 4 * kDatRecordBytes);
    Bytes header(kDatRecordBytes);
    FillDatHeaderRecord(header.data(), true);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), out.begin()));
    for (size_t n = 0; n < 3; ++n) {
        Bytes expected(kDatRecordBytes, 0);
        // The 30-byte blocks start at offset 50 of the line and at 2365 of the record, and each is
        // re-packed on its own.
        for (size_t k = 0; k < kDatBlocks; ++k)
            RepackMsuMrBlock(input.data() + n * kMsuMrLineBytes + 50 + 30 * k,
                             expected.data() + 2365 + 30 * k);
        // Data records repeat the header's sixteen bytes at 16000; what neither copy covers stays
        // zero.
        std::copy_n(header.begin() + 16000, 16, expected.begin() + 16000);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               out.begin() + (n + 1) * kDatRecordBytes))
            << "data record " << n;
    }
    const std::vector<std::string> lines = {
        "Starting creating .dat file...", "DAT file created done!  4 lines found.", "",
        "Finally, output file is '" + product + "'", "",
        "**************** Meteor MN2 or MN2-2 processing DONE! ****************"};
    EXPECT_EQ(host.lines, lines);
    EXPECT_EQ(values.ProductRecordCount, 4);
    EXPECT_FALSE(values.DatHeaderPending);
    EXPECT_EQ(host.progress, 0);
}

// The header is written only when there is a complete line. Without one the product exists but is
// empty, the flag stays set and the old count of 9 becomes 0.
TEST_F(WriteDatFileTest, NoCompleteLineGivesAnEmptyProduct) {
    write(kMsuMrLineBytes - 1);
    host.s.AsmIn1Edit = "MN2_2019-07-15_123456.bin";
    values.DatHeaderPending = true;
    values.ProductRecordCount = 9;
    WriteDatFile(host, values);
    EXPECT_TRUE(Exists(dir.file("2019-07-15_1234_MN2.dat")));
    EXPECT_TRUE(ReadBytes(dir.file("2019-07-15_1234_MN2.dat")).empty());
    EXPECT_EQ(host.lines[1], "DAT file created done!  0 lines found.");
    EXPECT_EQ(values.ProductRecordCount, 0);
    EXPECT_TRUE(values.DatHeaderPending);
}
