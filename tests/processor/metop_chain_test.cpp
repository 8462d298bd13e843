// The MetOp payload of the capture generator through the transfer-frame, packet and HPT
// stages (the frames handed over as the sync-marker search would leave them): the product
// must carry the known image and times of the kept APID, line after line.
#include "processor/core/apid_packets.h"
#include "processor/core/hpt_writer.h"
#include "processor/core/plain_host.h"
#include "processor/core/run.h"
#include "processor/core/transfer_frames.h"
#include "metop_time.h"
#include "scratch_dir.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/metop_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace corvana;
using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// "cadu.pds" of `frames` transfer frames, each followed by 128 (unused) check bytes; counts
// the frames of each VCID.
std::map<int, int> WriteFrames(int frames) {
    capgen::CaptureSpec spec;
    auto payload = capgen::MakeMetopPayload(spec);
    Bytes file(static_cast<size_t>(frames) * 1020, 0xC3);
    std::map<int, int> vcids;
    for (int i = 0; i < frames; ++i) {
        uint8_t* f = file.data() + static_cast<size_t>(i) * 1020;
        payload->next(f);
        ++vcids[f[1] & 0x3F];
    }
    WriteBytes("cadu.pds", file);
    return vcids;
}

}  // namespace

TEST(MetopChain, GeneratedFramesBecomeTheKnownImageOfTheKeptApid) {
    for (int apid : {103, 104}) {
        SCOPED_TRACE(apid);
        ScratchDir dir;
        const auto vcids = WriteFrames(640);
        EXPECT_EQ(vcids.size(), 3u);  // the AVHRR channel, a look-alike and idle frames
        EXPECT_GT(vcids.at(capgen::kMetopOtherVcid), 0);
        EXPECT_GT(vcids.at(63), 0);

        PlainHost host;
        host.s.AsmIn1Edit = dir.file("MetopB_2019-12-31_235958.bin");
        host.s.APID104 = apid == 104;
        host.s.APID103 = apid == 103;
        RunValues values;
        values.MetopBRun = true;
        PacketBuilder builder;
        PrepareCvcdus(host, values);
        SelectVcdus(host, values);
        CheckMpdus(host, values);
        BuildApidPacketsWith(host, builder);
        WriteHptFile(host, values);

        const Bytes product = ReadBytes("MetopB_2019-12-31_2359_M03.hpt");
        ASSERT_EQ(product.size() % kHptFrameLength, 0u);
        const size_t lines = product.size() / kHptFrameLength;
        // 640 frames carry 480 of the AVHRR channel: 423360 bytes, two 12966-byte packets and
        // some small ones per scan line.
        ASSERT_EQ(lines, 16u);
        EXPECT_EQ(values.ProductRecordCount, 16);
        Bytes packet(capgen::kMetopPacketBytes);
        for (size_t k = 0; k < lines; ++k) {
            SCOPED_TRACE(k);
            const uint8_t* f = product.data() + k * kHptFrameLength;
            capgen::BuildMetopPacket(apid, k, packet.data());
            EXPECT_EQ(Bytes(f + 10, f + 15), HptTimeBytes(k));
            ASSERT_TRUE(std::equal(f + 937, f + 13737, packet.begin() + 82));
        }
        // Scan line 12 is the first of 2020.
        EXPECT_EQ(product[12 * kHptFrameLength + 10], 0);
        EXPECT_EQ(product[11 * kHptFrameLength + 10], 365 >> 1);
    }
}

TEST(MetopChain, PacketTimesAndImage) {
    EXPECT_EQ(capgen::MetopLineTime(0).dayCount, 7304);
    EXPECT_EQ(capgen::MetopLineTime(0).millisecond, 86'398'000u);
    EXPECT_EQ(capgen::MetopLineTime(11).dayCount, 7304);
    EXPECT_EQ(capgen::MetopLineTime(12).dayCount, 7305);
    EXPECT_EQ(capgen::MetopLineTime(12).millisecond, 0u);
    EXPECT_EQ(capgen::MetopLineTime(13).millisecond, 166u);

    Bytes p(capgen::kMetopPacketBytes);
    capgen::BuildMetopPacket(104, 5, p.data());
    EXPECT_EQ((p[0] & 7) * 256 + p[1], 104);
    EXPECT_EQ(p[4] * 256 + p[5], 12959);
    // Ten-bit words, most significant bit first.
    for (int w : {0, 1, 2, 3, 4, 777, 10239}) {
        const size_t bit = 82 * 8 + 10 * static_cast<size_t>(w);
        unsigned word = 0;
        for (size_t b = bit; b < bit + 10; ++b) word = (word << 1) | ((p[b / 8] >> (7 - b % 8)) & 1);
        EXPECT_EQ(word, capgen::MetopImageWord(104, 5, w)) << w;
    }
}

TEST(MetopChain, AMissingCaptureBesideAnEarlierRunsFilesEndsTheRunAtOnce) {
    ScratchDir dir;
    WriteFrames(40);  // an earlier pass's frames, which no stage may take for this pass's
    const Bytes earlier = ReadBytes("cadu.pds");
    PlainHost host;
    host.s.AsmIn1Edit = dir.file("MetopA_2019-07-15_123456.bin");
    RunValues values;
    values.ProductRecordCount = 3;
    ASSERT_EQ(ProcessingRun(host, values), RunEnd::OpenError);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Open input file failed!",
                                                    host.s.AsmIn1Edit + ": No such file or directory"}));
    EXPECT_EQ(ReadBytes("cadu.pds"), earlier);
    EXPECT_FALSE(Exists("cvcdu.rs"));
    EXPECT_FALSE(Exists("2019-07-15_1234_M02.hpt"));
    EXPECT_EQ(values.ProductRecordCount, 3);
}

TEST(MetopChain, SettingsThatStopOrEmptyTheRun) {
    // The chain from the frames on, as the sync-marker search leaves them.
    const Chains fromFrames{{PrepareCvcdus, SelectVcdus, CheckMpdus, BuildApidPackets, WriteHptFile}, {}, nullptr, {},
                            nullptr};
    {   // a VCID that does not convert ends the run in the selection stage
        ScratchDir dir;
        WriteFrames(40);
        PlainHost host;
        host.s.AsmIn1Edit = dir.file("MetopA_2019-07-15_123456.bin");
        host.s.VCID_Metop = "x9";
        RunValues values;
        EXPECT_EQ(ProcessingRun(host, values, fromFrames), RunEnd::ConversionError);
        EXPECT_EQ(host.exceptions, std::vector<std::string>{"'x9' is not a valid integer value"});
        EXPECT_EQ(host.lines.back(), "");
        EXPECT_EQ(host.lines[host.lines.size() - 2], "Starting VCDU selection...");
        EXPECT_TRUE(ReadBytes("vcdu_x.vcd").empty());
        EXPECT_FALSE(Exists("mpdu_x.mpd"));
        EXPECT_TRUE(Exists("cvcdu.rs"));  // no deletion step
    }
    {   // a maximum packet length the slots cannot hold: refused, and the run goes on
        ScratchDir dir;
        WriteFrames(40);
        PlainHost host;
        host.s.AsmIn1Edit = dir.file("MetopA_2019-07-15_123456.bin");
        host.s.MaxPkLen = "13000";
        host.s.DFiles = false;
        RunValues values;
        values.ProductRecordCount = 3;
        EXPECT_EQ(ProcessingRun(host, values, fromFrames), RunEnd::Completed);
        EXPECT_NE(std::find(host.lines.begin(), host.lines.end(),
                            "MAX. PACKET LENGTH 13000 is outside 0..12999: no packets built."),
                  host.lines.end());
        EXPECT_TRUE(ReadBytes("APID.pkt").empty());
        EXPECT_TRUE(ReadBytes("2019-07-15_1234_M02.hpt").empty());
        EXPECT_EQ(values.ProductRecordCount, 0);
        // The writer's lines stay; the product they name was not written.
        EXPECT_EQ(host.lines[host.lines.size() - 2], "**************** MetOp processing DONE! ****************");
        EXPECT_EQ(host.lines.back(), "No records: no product was written.");
    }
}
