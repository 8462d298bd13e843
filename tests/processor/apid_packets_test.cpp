#include "processor/core/apid_packets.h"

#include "platform/convert.h"
#include "processor/core/plain_host.h"
#include "packet_fixtures.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace corvana;
using namespace corvana::testing;

namespace {

void WriteMpdus(const std::vector<Bytes>& mpdus) {
    Bytes all;
    for (const Bytes& m : mpdus) all.insert(all.end(), m.begin(), m.end());
    WriteBytes("mpdu_x.mpd", all);
}

std::vector<Bytes> Records(const Bytes& file, size_t length) {
    std::vector<Bytes> out;
    for (size_t at = 0; at + length <= file.size(); at += length)
        out.emplace_back(file.begin() + at, file.begin() + at + length);
    EXPECT_EQ(file.size() % length, 0u);
    return out;
}

std::vector<std::string> EndLines(const ScratchDir& dir, long long count, int apid) {
    return {"Packet building done!  " + std::to_string(count) + " lines found.", "",
            "File '" + dir.file("APID.pkt") + "' contains source packets of APID " + std::to_string(apid) + ".",
            "", std::string(53, '*'), ""};
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t n) {
    return {lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end()};
}

struct StageRun {
    PlainHost host;
    std::unique_ptr<PacketBuilder> builder = std::make_unique<PacketBuilder>();
    void operator()() { BuildApidPacketsWith(host, *builder); }
};

}  // namespace

TEST(BuildApidPackets, WritesWholeDayPacketsOfTheKeptApidInCompletionOrder) {
    ScratchDir dir;
    // Full-size AVHRR packets of both APIDs, a fill packet of APID 2047 between them.
    const std::vector<Bytes> packets = {Packet(103, 12959, 1), Packet(104, 12959, 2), Packet(2047, 300, 3),
                                        Packet(103, 12959, 4), Packet(103, 12959, 5), Packet(104, 12959, 6)};
    const auto mpdus = Pack(packets, 882, 4, 50);
    for (int apid : {103, 104}) {
        SCOPED_TRACE(apid);
        WriteMpdus(mpdus);
        StageRun run;
        run.host.s.APID104 = apid == 104;
        run.host.s.APID103 = apid == 103;
        run();
        std::vector<Bytes> expected;
        for (size_t i = 0; i + 1 < packets.size(); ++i)  // the last is closed by no pointer
            if ((packets[i][0] & 7) * 256 + packets[i][1] == apid) expected.push_back(packets[i]);
        EXPECT_EQ(Records(ReadBytes("APID.pkt"), 12966), expected);
        EXPECT_EQ(run.host.lines[0], "Starting APID packet building...");
        EXPECT_EQ(Tail(run.host.lines, 6), EndLines(dir, static_cast<long long>(mpdus.size()), apid));
        EXPECT_EQ(run.host.progressMax, static_cast<int64_t>(mpdus.size()) / 14);
        EXPECT_EQ(run.host.progress, 0);
    }
}

TEST(BuildApidPackets, RecordsAreMaxPkLenBytesWhateverThePacketLength) {
    // A 207-byte packet inside one MPDU, a 5007-byte one across MPDUs, and one that is
    // still open at the end. A packet inside one MPDU is cut to the record; one across
    // MPDUs longer than the maximum is dropped.
    const struct { const char* maxPkLen; size_t record; size_t records; } cases[] = {
        {"12999", 12999, 2}, {"5007", 5007, 2}, {"5006", 5006, 1}, {"100", 100, 1}, {"0", 0, 1}};
    const Bytes shortOne = Packet(103, 200, 1), longOne = Packet(103, 5000, 2);
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteMpdus(Pack({shortOne, longOne, Packet(103, 3000, 3)}));
        StageRun run;
        run.host.s.MaxPkLen = c.maxPkLen;
        run();
        const Bytes file = ReadBytes("APID.pkt");
        ASSERT_EQ(file.size(), c.records * c.record) << c.maxPkLen;
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + std::min(c.record, shortOne.size()), shortOne.begin()))
            << c.maxPkLen;
        if (c.records == 2) {
            EXPECT_TRUE(std::equal(longOne.begin(), longOne.end(), file.begin() + static_cast<long>(c.record)));
        }
    }
}

TEST(BuildApidPackets, MaxPkLenOutsideTheSlotIsRefusedBeforeTheBuilder) {
    for (const char* text : {"13000", "-5", "99999"}) {
        ScratchDir dir;
        WriteMpdus(Pack({Packet(103, 20, 1), Packet(103, 20, 2)}));
        WriteBytes("APID.pkt", Bytes(50, 1));  // an old file is not left behind
        StageRun run;
        const int slotBefore = run.builder->slotIndex();
        run.host.s.MaxPkLen = text;
        run();
        ASSERT_EQ(run.host.lines.size(), 4u) << text;
        EXPECT_EQ(run.host.lines[2], "MAX. PACKET LENGTH " + std::to_string(platform::StrToInt(text)) +
                                         " is outside 0..12999: no packets built.");
        EXPECT_TRUE(ReadBytes("APID.pkt").empty());
        EXPECT_EQ(run.builder->slotIndex(), slotBefore);
        EXPECT_EQ(run.builder->buildState(), PacketBuilder::STARTPACKET);
    }
}

TEST(BuildApidPackets, SettingsThatDoNotConvertRaiseWithAnEmptyOutput) {
    for (auto setting : {&Settings::MPDU_header, &Settings::MaxPkLen}) {
        ScratchDir dir;
        WriteMpdus(Pack({Packet(103, 20, 1), Packet(103, 20, 2)}));
        StageRun run;
        run.host.s.*setting = "x";
        EXPECT_THROW(run(), platform::EConvertError);
        EXPECT_EQ(run.host.lines, (std::vector<std::string>{"Starting APID packet building...", ""}));
        ASSERT_TRUE(Exists("APID.pkt"));
        EXPECT_TRUE(ReadBytes("APID.pkt").empty());
    }
}

TEST(BuildApidPackets, RefusedHeaderLengthOnAFreshBuilderBuildsNothing) {
    ScratchDir dir;
    WriteMpdus(Pack({Packet(103, 20, 1), Packet(103, 20, 2), Packet(103, 900, 3)}));
    StageRun run;
    run.host.s.MPDU_header = "3";
    run();
    EXPECT_TRUE(ReadBytes("APID.pkt").empty());
    EXPECT_EQ(Tail(run.host.lines, 6), EndLines(dir, 2, 103));

    // Header length 2 on MPDUs of that layout.
    WriteMpdus(Pack({Packet(103, 20, 1), Packet(103, 900, 2), Packet(103, 5, 3)}, 884, 2));
    StageRun two;
    two.host.s.MPDU_header = "2";
    two.host.s.MaxPkLen = "27";
    two();
    EXPECT_EQ(ReadBytes("APID.pkt").size(), 2 * 27u);
}

TEST(BuildApidPackets, ProgressMaximumIsMpduCountOverFourteen) {
    for (int records : {0, 13, 14, 27, 28}) {
        ScratchDir dir;
        WriteMpdus(std::vector<Bytes>(static_cast<size_t>(records), Mpdu(2047, Zone({}))));
        StageRun run;
        run();
        EXPECT_EQ(run.host.progressMax, records / 14) << records;
        EXPECT_EQ(Tail(run.host.lines, 6)[0], "Packet building done!  " + std::to_string(records) + " lines found.");
        EXPECT_TRUE(Exists("APID.pkt"));
    }
}

TEST(BuildApidPackets, DebugLinesPerMpduAndPerPacket) {
    ScratchDir dir;
    const Bytes a = Packet(103, 9, 1), b = Packet(2047, 9, 2);
    std::vector<Bytes> mpdus = {Mpdu(0, Zone({a, b})), Mpdu(2047, Zone({})), Mpdu(0, Zone({a}))};
    WriteMpdus(mpdus);
    StageRun run;
    run.host.s.GetAPID = true;
    int pumps = 0;
    run.host.onPump = [&] { if (++pumps == 2) run.host.s.GetAPID = false; };
    run();
    auto hex = [](const Bytes& bytes) {
        std::string s;
        for (int i = 0; i < 16; ++i) s += platform::Format("%02X ", bytes[static_cast<size_t>(i)]);
        return s;
    };
    Bytes packetB(16);
    std::copy(b.begin(), b.end(), packetB.begin());
    const std::vector<std::string> expected = {
        "Starting APID packet building...", "",
        "*** MPDU INPUT Line 0000  " + hex(mpdus[0]),
        "*** Packet Builder returned 2",
        "@ Packet Builder found packets - returned 2",
        "Get Line 0000  GetNext=1  " + hex(a),
        "Packet Builder apid=103  apid2save=103",
        "Get Line 0000  GetNext=0  " + hex(packetB),
        "Packet Builder apid=2047  apid2save=103",
        "*** MPDU INPUT Line 0001  " + hex(mpdus[1]),
        "*** Packet Builder returned 0",
        // cleared after the second record: no lines for the third
    };
    ASSERT_GE(run.host.lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(run.host.lines.begin(), run.host.lines.begin() + static_cast<long>(expected.size())),
              expected);
    EXPECT_EQ(run.host.lines.size(), expected.size() + 6);
    // The fill packet is taken out but not written; the kept ones are, in order.
    EXPECT_EQ(Records(ReadBytes("APID.pkt"), 12966).size(), 2u);
}

TEST(BuildApidPackets, TheProgramBuilderCarriesItsRingIntoTheNextRun) {
    ScratchDir dir;
    PlainHost host;
    RunValues values;
    const int before = ProgramPacketBuilder().slotIndex();
    WriteMpdus({Mpdu(0, Zone({Packet(103, 9, 1), Packet(103, 9, 2)}))});
    BuildApidPackets(host, values);
    BuildApidPackets(host, values);
    // Two packets and an opened third per run, in the ring of the program's builder.
    EXPECT_EQ(ProgramPacketBuilder().slotIndex(), (before + 6) % 6);
    EXPECT_EQ(ReadBytes("APID.pkt").size(), 2 * 12966u);
}

// Seven packets begin in one MPDU and six end in it: the seventh opens the slot of the
// first and drops it, and what the stage can still take out depends on where the ring
// stood. Every packet is written at most once, whole, in the order it is taken out.
TEST(BuildApidPackets, OneMpduCompletingMorePacketsThanTheRingHolds) {
    std::vector<Bytes> p;
    for (int i = 0; i < 6; ++i) p.push_back(Packet(103, 100, static_cast<uint8_t>(i)));  // 107 bytes each
    const Bytes seventh = Packet(103, 1000, 6);   // 240 bytes in the first MPDU, 767 in the next
    const Bytes eighth = Packet(103, 50, 7);      // ends in the next MPDU
    const Bytes ninth = Packet(103, 3000, 8);     // still open at the end
    Bytes second(seventh.begin() + 240, seventh.end());
    const Bytes closing = Zone({second, eighth, ninth});
    std::vector<Bytes> fill;  // four packets that fill a zone exactly
    for (int i = 0; i < 4; ++i) fill.push_back(Packet(103, (i < 3 ? 220 : 222) - 7, static_cast<uint8_t>(20 + i)));

    const struct {
        const char* name;
        bool ringAtSlotFour;           // four packets before the seven move the ring on
        std::vector<Bytes> expected;   // the records, in order
    } cases[] = {
        // Ring at slot 0: p0..p5 in slots 1..5, 0; the seventh reopens slot 1. Five of the
        // six can be taken; the next MPDU completes the seventh and the eighth.
        {"ring at slot 0", false, {p[1], p[2], p[3], p[4], p[5], seventh, eighth}},
        // Ring at slot 4: p0..p5 in slots 5, 0..4; the seventh reopens slot 5, and with
        // slots 0..4 all ready nothing can be taken. The next MPDU completes the seventh
        // (slot 5) and the eighth in slot 0, whose p1 is lost, and opens slot 1 for the
        // ninth: the two requests then take p3 and p4.
        {"ring at slot 4", true, {fill[0], fill[1], fill[2], fill[3], p[3], p[4]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<Bytes> mpdus;
        if (c.ringAtSlotFour) mpdus.push_back(Mpdu(0, Zone({fill[0], fill[1], fill[2], fill[3]})));
        mpdus.push_back(Mpdu(0, Zone({p[0], p[1], p[2], p[3], p[4], p[5], seventh})));
        mpdus.push_back(Mpdu(static_cast<int>(second.size()), closing));
        WriteMpdus(mpdus);
        StageRun run;
        run();
        const std::vector<Bytes> records = Records(ReadBytes("APID.pkt"), 12966);
        ASSERT_EQ(records.size(), c.expected.size());
        for (size_t k = 0; k < records.size(); ++k) {
            Bytes want = c.expected[k];
            want.resize(12966, 0);
            EXPECT_TRUE(records[k] == want) << "record " << k;
        }
    }
}

// A packet that a lost MPDU closed early is written as a whole record: its own bytes,
// then zeros, even where its slot held a longer packet of an earlier run.
TEST(BuildApidPackets, ShortPacketRecordIsZeroBehindItsOwnBytes) {
    ScratchDir dir;
    StageRun run;
    const std::vector<Bytes> full = {Packet(103, 12959, 1), Packet(103, 12959, 2), Packet(103, 12959, 3),
                                     Packet(103, 12959, 4), Packet(103, 12959, 5), Packet(103, 12959, 6),
                                     Packet(103, 12959, 7)};
    WriteMpdus(Pack(full, 882, 4, 10));
    run();  // an earlier pass leaves every slot full of its packets
    ASSERT_EQ(ReadBytes("APID.pkt").size(), 6 * 12966u);

    // This pass: the third MPDU of the second packet is lost.
    const std::vector<Bytes> packets = {Packet(103, 12959, 11), Packet(103, 12959, 12), Packet(103, 12959, 13),
                                        Packet(103, 12959, 14)};
    const PackedStream stream = PackStream(packets, 882, 4, 300);
    const size_t lost = stream.firstMpdu(1) + 2;
    std::vector<Bytes> mpdus = stream.mpdus;
    mpdus.erase(mpdus.begin() + static_cast<long>(lost));
    WriteMpdus(mpdus);
    run();
    const std::vector<Bytes> records = Records(ReadBytes("APID.pkt"), 12966);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0] == packets[0]);
    Bytes shortOne = stream.arrived(packets[1], 1, {lost});
    ASSERT_EQ(shortOne.size(), 12966u - 882);
    shortOne.resize(12966, 0);
    EXPECT_TRUE(records[1] == shortOne);
    EXPECT_TRUE(records[2] == packets[2]);
}
