/*
 * Builds small APID.pkt inputs in a scratch directory, runs the .hpt writer on them and compares
 * the product byte by byte with values worked out by hand. PacketRecords lays out the input, the
 * host supplies the capture path and collects the log, and the run values carry the satellite in
 * and the record count out. The capture path shapes only the product's name, while the frame
 * contents come from APID.pkt, so that file must be written before the writer runs.
 */
#include "processor/core/hpt_writer.h"

#include "processor/core/plain_host.h"
#include "processor/core/product_name.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvana;
using namespace corvana::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// The day count goes out as two bytes, high byte first, so only 0..65535 survives the trip into a
// record.
struct Stamp {
    int dayCount;
    uint32_t ms;   // written whole into bytes 8..11
};

// APID.pkt records: day count, millisecond of day and a sample pattern of their own.
Bytes PacketRecords(const std::vector<Stamp>& stamps, size_t tail = 0) {
    // The 0x77 fill makes a copy from a wrong offset show up where a frame should hold zeros. The
    // tail is made of the same filler and stands for a record cut short.
    Bytes file(stamps.size() * kHptInputRecord + tail, 0x77);
    for (size_t k = 0; k < stamps.size(); ++k) {
        uint8_t* r = file.data() + k * kHptInputRecord;
        r[6] = static_cast<uint8_t>(stamps[k].dayCount >> 8);
        r[7] = static_cast<uint8_t>(stamps[k].dayCount);
        for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(stamps[k].ms >> (24 - 8 * i));
        // The pattern moves on by 13 from record to record, so samples taken from a neighbouring
        // record do not match.
        for (int i = 0; i < 12800; ++i) r[82 + i] = static_cast<uint8_t>(k * 13 + i * 5);
    }
    return file;
}

RunValues MetopA() {
    RunValues v;
    v.MetopARun = true;
    return v;
}

const char* kCapture = "/raw/MetopA_2019-07-15_123456.bin";

}  // namespace

TEST(WriteHptFile, FramesCarryHeaderCycleAndSamples) {
    ScratchDir dir;
    std::vector<Stamp> stamps;
    // 45,296,789 ms is 12:34:56.789, or 0x02B32C95, so the first record's byte 8 is 0x02 and its
    // frame's byte 11 becomes 0x28 | 0x02 = 0x2A.
    for (int k = 0; k < 7; ++k) stamps.push_back({7135, 45'296'789u + 1000u * static_cast<uint32_t>(k)});
    const Bytes in = PacketRecords(stamps, 100);  // a partial record at the end
    WriteBytes("APID.pkt", in);
    PlainHost host;
    host.s.AsmIn1Edit = kCapture;
    RunValues values = MetopA();
    WriteHptFile(host, values);

    const Bytes out = ReadBytes("2019-07-15_1234_M02.hpt");
    ASSERT_EQ(out.size(), 7u * kHptFrameLength);
    // The id repeats after four frames and the words at byte 21 after five. Seven frames take both
    // past their wrap, at k = 4 and k = 5, so a counter shared by the two would fail.
    const uint8_t ids[7] = {0x51, 0x53, 0x55, 0x57, 0x51, 0x53, 0x55};
    const Bytes zeros4(4, 0), words4 = {0x0C, 0x03, 0x00, 0xC0};
    for (size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k + 1);
        const uint8_t* f = out.data() + k * kHptFrameLength;
        const uint8_t* r = in.data() + k * kHptInputRecord;
        EXPECT_EQ(Bytes(f, f + 7), (Bytes{0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9}));
        EXPECT_EQ(f[7], ids[k]);
        EXPECT_EQ(f[8], 0);
        EXPECT_EQ(f[9], 0);
        // Day 196 is split over two bytes: 196 >> 1 = 98 (0x62) goes here, and its lowest bit, 0,
        // goes to bit 7 of the next byte.
        EXPECT_EQ(f[10], 196 >> 1);               // 15 July 2019
        EXPECT_EQ(f[11], 0x28 | r[8]);            // even day: bit 7 clear
        EXPECT_EQ(Bytes(f + 12, f + 15), Bytes(r + 9, r + 12));
        EXPECT_EQ(Bytes(f + 21, f + 25), k % 5 == 0 ? zeros4 : words4);
        EXPECT_EQ(Bytes(f + 937, f + 13737), Bytes(r + 82, r + 12882));
        // every other byte stays zero
        for (int i : {15, 16, 17, 18, 19, 20}) EXPECT_EQ(f[i], 0) << i;
        EXPECT_EQ(Bytes(f + 25, f + 937), Bytes(912, 0));
        EXPECT_EQ(Bytes(f + 13737, f + kHptFrameLength), Bytes(127, 0));
    }
    EXPECT_EQ(host.lines, (std::vector<std::string>{
                              "Starting creating .hpt file...",
                              "HPT file created done!  7 lines found.", "",
                              "Finally, output file is '" + dir.file("2019-07-15_1234_M02.hpt") + "'", "",
                              "**************** MetOp processing DONE! ****************"}));
    EXPECT_EQ(values.ProductRecordCount, 7);
    EXPECT_EQ(host.progress, 0);
    EXPECT_EQ(host.progressMax, 100);  // left as the previous stage set it

    // A second product starts the cycle again.
    WriteBytes("APID.pkt", PacketRecords({{0, 0}, {0, 0}}));
    // Host and values are reused on purpose: two frames and a count of 2 show that the old product
    // is replaced, not appended to, and that the count does not add up to 9.
    WriteHptFile(host, values);
    const Bytes again = ReadBytes("2019-07-15_1234_M02.hpt");
    ASSERT_EQ(again.size(), 2u * kHptFrameLength);
    EXPECT_EQ(again[7], 0x51);
    EXPECT_EQ(Bytes(again.begin() + 21, again.begin() + 25), zeros4);
    EXPECT_EQ(again[kHptFrameLength + 7], 0x53);
    EXPECT_EQ(values.ProductRecordCount, 2);
}

TEST(WriteHptFile, DayOfYearAndTimeBitsFromEachRecord) {
    // Day 366 gives 366 >> 1 = 183 (0xB7) with bit 7 clear. Day 1 gives 0 with bit 7 set, so byte
    // 11 is 0x80 | 0x28 = 0xA8 before the time bits are ORed in.
    const struct { int dayCount; uint8_t byte8; uint8_t byte10; uint8_t byte11; } cases[] = {
        {0, 0x00, 0x00, 0xA8},    // 1 January 2000, day 1
        {0, 0x05, 0x00, 0xAD},
        {365, 0x00, 0xB7, 0x28},  // 31 December 2000, day 366
        {366, 0x03, 0x00, 0xAB},  // 1 January 2001, day 1
        {1, 0xF0, 0x01, 0xF8},    // a byte above 7 is ORed in whole
    };
    ScratchDir dir;
    std::vector<Stamp> stamps;
    // The cast comes before the shift because a uint8_t is promoted to int, where 0xF0 << 24 would
    // not fit.
    for (const auto& c : cases) stamps.push_back({c.dayCount, static_cast<uint32_t>(c.byte8) << 24 | 0x123456});
    WriteBytes("APID.pkt", PacketRecords(stamps));
    PlainHost host;
    host.s.AsmIn1Edit = kCapture;
    RunValues values = MetopA();
    WriteHptFile(host, values);
    const Bytes out = ReadBytes("2019-07-15_1234_M02.hpt");
    ASSERT_EQ(out.size(), std::size(cases) * kHptFrameLength);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const uint8_t* f = out.data() + k * kHptFrameLength;
        EXPECT_EQ(f[10], cases[k].byte10) << cases[k].dayCount;
        EXPECT_EQ(f[11], cases[k].byte11) << cases[k].dayCount;
        EXPECT_EQ(Bytes(f + 12, f + 15), (Bytes{0x12, 0x34, 0x56}));
    }
}

TEST(WriteHptFile, ProductNames) {
    struct Case {
        const char* input;
        char satellite;
        const char* name;
    };
    // A ".bin" is cut together with the two characters before it and everything after it, so
    // 123456.bin.old leaves 1234. Other extensions stay in the name. "MetopA_" is dropped from the
    // file name, while the B and C prefixes are kept.
    const Case cases[] = {
        {"/raw/MetopA_2019-07-15_123456.bin", 'A', "2019-07-15_1234_M02.hpt"},
        {"/raw/MetopB_2019-07-15_123456.bin", 'B', "MetopB_2019-07-15_1234_M03.hpt"},
        {"/raw/MetopC_2019-07-15_123456.bin", 'C', "MetopC_2019-07-15_1234_M04.hpt"},
        {"D:\\RAW\\MetopA_2019-07-15_123456.bin", 'A', "2019-07-15_1234_M02.hpt"},
        {"MetopB_2019-07-15_123456.bin", 'B', "MetopB_2019-07-15_1234_M03.hpt"},
        {"/raw/MetopB_2019-07-15_123456.dat", 'B', "MetopB_2019-07-15_123456.dat_M03.hpt"},
        {"/raw/MetopA_2019-07-15_123456.bin.old", 'A', "2019-07-15_1234_M02.hpt"},
        // folders never steer the product out of the current directory
        {"/MetopA_old/MetopA_2019-07-15_123456.bin", 'A', "2019-07-15_1234_M02.hpt"},
        {"D:\\MetopA_old\\MetopA_2019-07-15_123456.bin", 'A', "2019-07-15_1234_M02.hpt"},
        {"/x/MetopB_../../etc/MetopB_2019-07-15_123456.bin", 'B', "MetopB_2019-07-15_1234_M03.hpt"},
        {"/x/MetopA_../../etc/cap_2019-07-15_123456.bin", 'A', "cap_2019-07-15_1234_M02.hpt"},
        {"/x/MetopC_sat/..", 'C', ".._M04.hpt"},
        {"/x/MetopB_sat/x.bin", 'B', "x.bin_M03.hpt"},  // ".bin" too near the start to cut
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        RunValues v;
        v.MetopARun = c.satellite == 'A';
        v.MetopBRun = c.satellite == 'B';
        v.MetopCRun = c.satellite == 'C';
        // The expected path lies in the scratch directory for every input, whatever folder the
        // capture names.
        EXPECT_EQ(HptProductPath(c.input, v), dir.file(c.name)) << c.input;
    }
}

TEST(WriteHptFile, ProductOfAFolderCaptureLandsInTheCurrentDirectory) {
    ScratchDir dir;
    WriteBytes("APID.pkt", PacketRecords({{1, 2}}));
    PlainHost host;
    // "MetopA_" occurs first in the folder name here. Cutting the whole path after that first
    // match would leave old/MetopA_..., a path into a missing folder.
    host.s.AsmIn1Edit = dir.file("MetopA_old") + "/MetopA_2019-07-15_123456.bin";  // no folder "old" here
    RunValues values = MetopA();
    WriteHptFile(host, values);
    EXPECT_EQ(ReadBytes("2019-07-15_1234_M02.hpt").size(), static_cast<size_t>(kHptFrameLength));
    EXPECT_EQ(values.ProductRecordCount, 1);
}

TEST(WriteHptFile, AnInputShorterThanARecordGivesAnEmptyProduct) {
    ScratchDir dir;
    // These bytes reach past the last sample (82 + 12800 = 12882), yet no frame may come out,
    // since a record counts only when complete.
    WriteBytes("APID.pkt", Bytes(12965, 1));
    PlainHost host;
    host.s.AsmIn1Edit = kCapture;
    RunValues values = MetopA();
    // A leftover count from an earlier run must be overwritten with 0 even when no record is read.
    values.ProductRecordCount = 42;
    WriteHptFile(host, values);
    // The product is created even without records, and this check tells an empty file from a
    // missing one.
    ASSERT_TRUE(Exists("2019-07-15_1234_M02.hpt"));
    EXPECT_TRUE(ReadBytes("2019-07-15_1234_M02.hpt").empty());
    EXPECT_EQ(host.lines[1], "HPT file created done!  0 lines found.");
    EXPECT_EQ(values.ProductRecordCount, 0);
}
