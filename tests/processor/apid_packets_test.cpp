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

TEST(BuildApidPackets, OpenFailures) {
    {
        ScratchDir dir;
        StageRun run;
        run();
        EXPECT_EQ(run.host.lines, std::vector<std::string>{"Open input file failed!"});
        EXPECT_FALSE(Exists("APID.pkt"));
    }
    {
        ScratchDir dir;
        WriteMpdus({Mpdu(2047, Zone({}))});
        std::filesystem::create_directory("APID.pkt");
        StageRun run;
        run();
        EXPECT_EQ(run.host.lines, std::vector<std::string>{"Open output file failed!"});
    }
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
