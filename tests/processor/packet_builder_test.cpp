#include "processor/core/packet_builder.h"

#include "packet_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace corvana;
using namespace corvana::testing;

namespace {

// `count` packets that fill a zone exactly, so no further header opens a slot.
std::vector<Bytes> Fill(int count, uint8_t seed) {
    std::vector<Bytes> packets;
    const int size = 882 / count;
    for (int i = 0; i < count; ++i) {
        const int bytes = i + 1 < count ? size : 882 - size * (count - 1);
        packets.push_back(Packet(103, bytes - 7, static_cast<uint8_t>(seed + i)));
    }
    return packets;
}

Bytes Joined(const std::vector<Bytes>& packets) {
    Bytes z;
    for (const Bytes& p : packets) z.insert(z.end(), p.begin(), p.end());
    return z;
}

struct Taken {
    int32_t result;
    Bytes bytes;
};

Taken Take(PacketBuilder& b, int32_t n) {
    Taken t{0, Bytes(static_cast<size_t>(n), 0xCD)};
    t.result = b.GetNext(t.bytes.data(), n);
    return t;
}

std::unique_ptr<PacketBuilder> Fresh(int32_t maxLength = 12966, int32_t headerLength = 4) {
    auto b = std::make_unique<PacketBuilder>();
    EXPECT_EQ(b->Init(maxLength, headerLength), 0);
    return b;
}

}  // namespace

TEST(PacketBuilder, PointerZeroWithTwoPacketsStartsTheSecondBehindTheFirst) {
    auto b = Fresh();
    const Bytes first = Packet(103, 9, 1);     // 16 bytes
    const Bytes second = Packet(103, 2000, 2);  // runs on into the next MPDU
    EXPECT_EQ(b->Build(Mpdu(0, Zone({first, second})).data()), 1);
    EXPECT_EQ(b->buildState(), PacketBuilder::BUILDING);
    EXPECT_EQ(b->shorty(), 0);
    EXPECT_EQ(b->slotIndex(), 2);  // first packet after program start went to slot 1
    EXPECT_EQ(b->slotFill(), 882 - 16);
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + 6, b->slot(2)));  // header from zone byte 16

    const Taken t = Take(*b, 16);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.bytes, first);
}

TEST(PacketBuilder, LongPacketOverFifteenMpdus) {
    auto b = Fresh();
    const Bytes packet = Packet(103, 12959, 3);  // 12966 bytes
    ASSERT_EQ(packet.size(), 12966u);
    const Bytes next = Packet(104, 100, 4);
    std::vector<Bytes> mpdus = Pack({packet, next}, 882, 4, 100);
    ASSERT_GE(mpdus.size(), 15u);
    EXPECT_EQ(mpdus[14][2] * 256 + mpdus[14][3], 718);  // where the next header begins

    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(b->Build(mpdus[i].data()), 0) << i;
        EXPECT_EQ(b->slotFill(), 782 + 882 * i) << i;
    }
    EXPECT_EQ(b->Build(mpdus[14].data()), 2);  // the long one and the short one behind it
    const Taken t = Take(*b, 12966);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.bytes, packet);
    Bytes shortOne(12966);
    EXPECT_EQ(b->GetNext(shortOne.data(), 107), 0);
    EXPECT_TRUE(std::equal(next.begin(), next.end(), shortOne.begin()));
}

TEST(PacketBuilder, ContinuedPacketBeyondTheMaximumIsDroppedUntilTheNextPointer) {
    auto b = Fresh(12000);
    const Bytes packet = Packet(103, 12959, 3);
    const Bytes next = Packet(103, 100, 5);
    std::vector<Bytes> mpdus = Pack({packet, next}, 882, 4, 100);
    int completed = 0;
    for (int i = 0; i < 12; ++i) completed += b->Build(mpdus[i].data());
    EXPECT_EQ(b->buildState(), PacketBuilder::BUILDING);
    EXPECT_EQ(b->slotFill(), 782 + 882 * 11);  // 10484: one more zone still fits
    completed += b->Build(mpdus[12].data());
    EXPECT_EQ(b->slotFill(), 782 + 882 * 12);  // 11366
    completed += b->Build(mpdus[13].data());    // 12248 > 12000: dropped
    EXPECT_EQ(b->buildState(), PacketBuilder::STARTPACKET);
    EXPECT_FALSE(b->ready(b->slotIndex()));
    const Bytes filler = Mpdu(2047, Zone({}));
    completed += b->Build(filler.data());  // ignored
    EXPECT_EQ(b->buildState(), PacketBuilder::STARTPACKET);
    EXPECT_EQ(completed, 0);

    EXPECT_EQ(b->Build(mpdus[14].data()), 1);  // the next packet starts at pointer 718
    const Taken t = Take(*b, 107);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.bytes, next);
    EXPECT_EQ(Take(*b, 10).result, -1);
}

TEST(PacketBuilder, MaximumBoundsTheContinuedPacketInclusively) {
    // A packet from zone byte 0 that runs on: 882 bytes, 2047 adds 882, then a pointer
    // closes it after `closing` more bytes.
    const struct { int32_t maximum; int closing; bool kept; } cases[] = {
        {1764, 0, true}, {1763, 0, false},    // the zone appended by the 2047 MPDU
        {1774, 10, true}, {1773, 10, false},  // the bytes in front of the next header
    };
    for (const auto& c : cases) {
        auto b = Fresh(c.maximum);
        const Bytes packet = Packet(103, 1764 + c.closing - 7, 1);  // its Len ends where the pointer does
        EXPECT_EQ(b->Build(Mpdu(0, Bytes(packet.begin(), packet.begin() + 882)).data()), 0);
        EXPECT_EQ(b->Build(Mpdu(2047, Bytes(packet.begin() + 882, packet.begin() + 1764)).data()), 0);
        Bytes zone(packet.begin() + 1764, packet.begin() + 1764 + c.closing);
        const Bytes next = Packet(103, 5000, 2);  // runs on as well
        zone.insert(zone.end(), next.begin(), next.begin() + (882 - c.closing));
        const int completed = b->Build(Mpdu(c.closing, zone).data());
        EXPECT_EQ(completed, c.kept ? 1 : 0) << c.maximum;
        Bytes out(1774, 0xCD);
        EXPECT_EQ(b->GetNext(out.data(), 1764 + c.closing), c.kept ? 0 : -1) << c.maximum;
        if (c.kept) {
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1764 + c.closing, packet.begin()));
        }
    }
}

TEST(PacketBuilder, HeaderSplitAcrossMpdusIsFinishedFromZoneStart) {
    // The first four header bytes end one zone; the next MPDU's first two zone bytes finish
    // the header whatever its pointer, as long as the pointer agrees with where the packet
    // ends: the next header right behind it, or none in the zone (2047, or past the zone)
    // when it runs on. A pointer that disagrees means that the MPDU which followed was
    // lost: the header's end is another packet's, and the pointer is followed instead.
    const struct { int len; int pointer; bool finished; } cases[] = {
        {2000, 2047, true}, {2000, 900, true}, {40, 43, true},
        {40, 2047, false}, {40, 0, false}, {40, 5, false}, {2000, 5, false}, {2000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + " bytes, pointer " + std::to_string(c.pointer));
        auto b = Fresh();
        const Bytes packet = Packet(103, c.len, 6);
        const Bytes behind = Packet(104, 3000, 7);  // runs on into a later MPDU
        Bytes zone1(882, 0x11);
        std::copy(packet.begin(), packet.begin() + 4, zone1.begin() + 878);
        Bytes zone2(packet.begin() + 4, packet.end());
        zone2.insert(zone2.end(), behind.begin(), behind.end());
        zone2.resize(882);
        EXPECT_EQ(b->Build(Mpdu(878, zone1).data()), 0);
        EXPECT_EQ(b->buildState(), PacketBuilder::GETHEADER);
        const int headerSlot = b->slotIndex();
        const int completed = b->Build(Mpdu(c.pointer, zone2).data());
        EXPECT_EQ(b->shorty(), 0);
        const int nextSlot = (headerSlot + 1) % 6;
        if (c.finished && c.len == 40) {
            EXPECT_EQ(completed, 1);
            EXPECT_EQ(Take(*b, 47).bytes, packet);
            // What follows the packet in zone 2 is read as the next header.
            EXPECT_TRUE(std::equal(behind.begin(), behind.begin() + 6, b->slot(nextSlot)));
        } else if (c.finished) {
            EXPECT_EQ(completed, 0);
            EXPECT_EQ(b->buildState(), PacketBuilder::BUILDING);
            EXPECT_EQ(b->slotIndex(), headerSlot);
            EXPECT_TRUE(std::equal(packet.begin(), packet.begin() + 882 + 4, b->slot(headerSlot)));
        } else {
            EXPECT_EQ(completed, 0);
            EXPECT_FALSE(b->ready(headerSlot));
            EXPECT_EQ(Take(*b, 47).result, -1);
            if (c.pointer < 882) {  // a new packet opened at the pointer
                EXPECT_EQ(b->slotIndex(), nextSlot);
                EXPECT_TRUE(std::equal(zone2.begin() + c.pointer, zone2.begin() + c.pointer + 6, b->slot(nextSlot)));
            } else {
                EXPECT_EQ(b->buildState(), PacketBuilder::STARTPACKET);
            }
        }
    }
}

TEST(PacketBuilder, PointerZeroClosesTheContinuedPacketWithNoFurtherBytes) {
    auto b = Fresh();
    const Bytes longOne = Packet(103, 3000, 7);
    const Bytes next = Packet(103, 20, 8);
    EXPECT_EQ(b->Build(Mpdu(0, Zone({longOne})).data()), 0);  // 882 of 3007 bytes
    EXPECT_EQ(b->Build(Mpdu(0, Zone({next})).data()), 2);     // closed by the pointer, not by Len
    const Taken t = Take(*b, 882);
    EXPECT_EQ(t.result, 1);
    EXPECT_EQ(t.bytes, Bytes(longOne.begin(), longOne.begin() + 882));
    EXPECT_EQ(Take(*b, 27).bytes, next);
}

TEST(PacketBuilder, PacketEndingAtTheZoneEndWaitsForTheNextPointer) {
    auto b = Fresh();
    const Bytes a = Packet(103, 875, 9);  // 882 bytes: fills the zone exactly
    EXPECT_EQ(b->Build(Mpdu(0, Zone({a})).data()), 1);
    EXPECT_EQ(b->buildState(), PacketBuilder::STARTPACKET);
    const int slotBefore = b->slotIndex();
    EXPECT_EQ(b->Build(Mpdu(2047, Zone({Packet(103, 10, 1)})).data()), 0);
    EXPECT_EQ(b->buildState(), PacketBuilder::STARTPACKET);
    EXPECT_EQ(b->slotIndex(), slotBefore);
    EXPECT_EQ(Take(*b, 882).bytes, a);
    // A pointer past the zone (but not 2047) is ignored the same way, and never
    // extends a continued packet.
    EXPECT_EQ(b->Build(Mpdu(0, Zone({Packet(103, 2000, 2)})).data()), 0);
    EXPECT_EQ(b->Build(Mpdu(1500, Zone({})).data()), 0);
    EXPECT_EQ(b->slotFill(), 882);
}

TEST(PacketBuilder, RefusedHeaderLengthKeepsTheLastLayout) {
    auto fresh = std::make_unique<PacketBuilder>();
    EXPECT_EQ(fresh->Init(12966, 3), -1);
    const auto mpdus = Pack({Packet(103, 10, 1), Packet(103, 10, 2)});
    EXPECT_EQ(fresh->Build(mpdus[0].data()), 0);  // no layout yet: nothing completes
    EXPECT_EQ(Take(*fresh, 17).result, -1);

    auto b = Fresh(12966, 2);
    EXPECT_EQ(b->Init(100, 3), -1);  // the maximum is taken over, the layout kept
    const auto two = Pack({Packet(103, 200, 1), Packet(103, 10, 2)}, 884, 2);
    EXPECT_EQ(b->Build(two[0].data()), 2);
    const Bytes first = Packet(103, 200, 1);
    EXPECT_EQ(Take(*b, 100).bytes, Bytes(first.begin(), first.begin() + 100));
}

TEST(PacketBuilder, GetNextTakesTheOldestReadySlotAfterTheGap) {
    {   // only slot 3 ready
        auto b = Fresh();
        const auto p = Fill(3, 1);
        EXPECT_EQ(b->Build(Mpdu(0, Joined(p)).data()), 3);  // slots 1..3
        Take(*b, 294);
        Take(*b, 294);
        ASSERT_TRUE(b->ready(3));
        const Taken t = Take(*b, 294);
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.bytes, p[2]);
    }
    {   // all six ready: slots 0..4 leave no gap, so nothing can be taken
        auto b = Fresh();
        EXPECT_EQ(b->Build(Mpdu(0, Joined(Fill(6, 1))).data()), 6);
        EXPECT_EQ(Take(*b, 147).result, -1);
    }
    {   // slots 5 and 0 ready, filled in that order
        auto b = Fresh();
        EXPECT_EQ(b->Build(Mpdu(0, Joined(Fill(4, 1))).data()), 4);  // slots 1..4
        for (int i = 0; i < 4; ++i) Take(*b, 220);
        const auto p = Fill(2, 10);
        EXPECT_EQ(b->Build(Mpdu(0, Joined(p)).data()), 2);  // slots 5, 0
        EXPECT_TRUE(b->ready(5) && b->ready(0));
        const Taken first = Take(*b, 441);
        EXPECT_EQ(first.result, 1);
        EXPECT_EQ(first.bytes, p[0]);
        const Taken second = Take(*b, 441);
        EXPECT_EQ(second.result, 0);
        EXPECT_EQ(second.bytes, p[1]);
        EXPECT_EQ(Take(*b, 441).result, -1);
    }
    {   // slots 0..4 ready: -1, out untouched
        auto b = Fresh();
        EXPECT_EQ(b->Build(Mpdu(0, Joined(Fill(5, 1))).data()), 5);  // slots 1..5
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Take(*b, 176).result, 4 - i);
        EXPECT_EQ(b->Build(Mpdu(0, Joined(Fill(5, 1))).data()), 5);  // slots 0..4
        Bytes out(176, 0xCD);
        EXPECT_EQ(b->GetNext(out.data(), 176), -1);
        EXPECT_EQ(out, Bytes(176, 0xCD));
    }
}

TEST(PacketBuilder, SevenPacketsInOneMpduDropTheFirst) {
    std::vector<Bytes> p;
    for (int i = 0; i < 6; ++i) p.push_back(Packet(103, 100, static_cast<uint8_t>(i)));
    const Bytes seventh = Packet(103, 1000, 6);  // begins in the zone, ends later
    const Bytes zone = Zone({p[0], p[1], p[2], p[3], p[4], p[5], seventh});
    {   // from slot 0: packets in slots 1..5, 0, the seventh opens slot 1 again
        auto b = Fresh();
        EXPECT_EQ(b->Build(Mpdu(0, zone).data()), 6);
        for (int i = 1; i < 6; ++i) {
            const Taken t = Take(*b, 107);
            EXPECT_EQ(t.result, 5 - i);
            EXPECT_EQ(t.bytes, p[i]) << i;
        }
        EXPECT_EQ(Take(*b, 107).result, -1);
    }
    {   // from slot 4: the five still ready are slots 0..4, and none can be taken
        auto b = Fresh();
        EXPECT_EQ(b->Build(Mpdu(0, Joined(Fill(4, 1))).data()), 4);
        for (int i = 0; i < 4; ++i) Take(*b, 107);
        ASSERT_EQ(b->slotIndex(), 4);
        EXPECT_EQ(b->Build(Mpdu(0, zone).data()), 6);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(Take(*b, 107).result, -1);
    }
}

TEST(PacketBuilder, ShortMaximumCutsOnlyWhatItTakesOut) {
    auto b = Fresh(500);
    const Bytes big = Packet(103, 700, 1);  // 707 bytes, inside one zone
    EXPECT_EQ(b->Build(Mpdu(0, Zone({big})).data()), 1);
    const Taken t = Take(*b, 500);
    EXPECT_EQ(t.bytes, Bytes(big.begin(), big.begin() + 500));
}

TEST(PacketBuilder, RingCarriesOverAnInitButTheUnfinishedPacketIsAbandoned) {
    auto b = Fresh();
    EXPECT_EQ(b->Build(Mpdu(0, Zone({Packet(103, 10, 1), Packet(103, 3000, 2)})).data()), 1);
    Take(*b, 17);
    ASSERT_EQ(b->slotIndex(), 2);
    EXPECT_EQ(b->Init(12966, 4), 0);
    EXPECT_EQ(b->buildState(), PacketBuilder::STARTPACKET);
    EXPECT_EQ(b->Build(Mpdu(2047, Zone({})).data()), 0);  // no continuation any more
    EXPECT_EQ(b->Build(Mpdu(0, Zone({Packet(103, 10, 3)})).data()), 1);
    EXPECT_TRUE(b->ready(3));
}

TEST(PacketBuilder, RandomStreamsComeOutWhole) {
    // Packets of random size and APID across MPDUs of both layouts, with the pointer's
    // upper five bits set: every packet comes out in order and byte for byte. (At least
    // 230 bytes each, so that no MPDU completes enough packets to overrun the ring.)
    std::mt19937 rng(1234);
    for (int headerLength : {2, 4}) {
        const int zoneLength = headerLength == 4 ? 882 : 884;
        auto b = Fresh(12999, headerLength);
        std::vector<Bytes> packets;
        for (int i = 0; i < 400; ++i) {
            const int len = std::uniform_int_distribution<int>(230, i % 7 == 0 ? 12992 : 600)(rng);
            packets.push_back(Packet(100 + i % 5, len, static_cast<uint8_t>(i)));
        }
        auto mpdus = Pack(packets, zoneLength, headerLength, 37);
        std::vector<Bytes> out;
        Bytes buffer(12999);
        for (Bytes& m : mpdus) {
            m[headerLength == 4 ? 2 : 0] |= 0xF8;
            const int n = b->Build(m.data());
            for (int k = 0; k < n; ++k)
                if (b->GetNext(buffer.data(), 12999) >= 0) out.push_back(buffer);
        }
        // Every packet but the last (closed only by a later pointer) comes out.
        ASSERT_EQ(out.size(), packets.size() - 1) << headerLength;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::equal(packets[i].begin(), packets[i].end(), out[i].begin())) << i;
    }
}

TEST(PacketBuilder, ProgramBuilderBehindTheFreeFunctions) {
    // The free functions work on one builder that lives as long as the program.
    PacketBuilder& program = ProgramPacketBuilder();
    EXPECT_EQ(PacketBuilderInit(12966, 4), 0);
    const int before = program.slotIndex();
    const auto p = Fill(2, 1);
    EXPECT_EQ(PacketBuilderBuild(Mpdu(0, Joined(p)).data()), 2);
    EXPECT_EQ(program.slotIndex(), (before + 2) % 6);
    Bytes out(441);
    EXPECT_EQ(PacketBuilderGetNext(out.data(), 441), 1);
    EXPECT_EQ(out, p[0]);
    EXPECT_EQ(PacketBuilderGetNext(out.data(), 441), 0);
    EXPECT_EQ(out, p[1]);
}

namespace {

// Whenever a build returns nothing is left half-read: no next header pending behind a
// finished packet, and a state that the next MPDU continues from.
void ExpectSettled(const PacketBuilder& b, const std::string& where) {
    EXPECT_EQ(b.shorty(), 0) << where;
    const PacketBuilder::State s = b.buildState();
    EXPECT_TRUE(s == PacketBuilder::STARTPACKET || s == PacketBuilder::GETHEADER || s == PacketBuilder::BUILDING)
        << where << ": state " << s;
}

// What a record of n bytes must hold: the bytes that arrived in the packet, then zeros.
Bytes Record(Bytes arrived, size_t n) {
    arrived.resize(n, 0);
    return arrived;
}

// A builder whose whole ring holds an earlier run's packets, as the program's builder does
// on a later pass.
std::unique_ptr<PacketBuilder> AfterAnEarlierRun(int32_t maxLength) {
    auto b = Fresh(12999);
    std::vector<Bytes> old;
    for (int i = 0; i < 7; ++i) old.push_back(Packet(104, 12990, static_cast<uint8_t>(0xA0 + i)));
    Bytes out(12999);
    for (const Bytes& m : Pack(old))
        for (int n = b->Build(m.data()); n > 0; --n) b->GetNext(out.data(), 12999);
    EXPECT_EQ(b->Init(maxLength, 4), 0);
    return b;
}

}  // namespace

TEST(PacketBuilderLostMpdus, PacketEndingAtAZoneEndThenALostMpduThenAPointer) {
    // B's header begins an MPDU; B runs 300 bytes into the next one, where C begins
    // (pointer 300); D is still open at the end.
    const Bytes b = Packet(103, 1182 - 7, 2), c = Packet(103, 40, 3), d = Packet(103, 2000, 4);
    const struct {
        const char* name;
        Bytes a;
        size_t lead;
        size_t lost;
        std::vector<int> completed;      // per MPDU that arrives
        std::vector<Bytes> expected;     // records, in order
        PacketBuilder::State stateAfterA;
    } cases[] = {
        {"A fills one zone; B's first MPDU lost", Packet(103, 875, 1), 0, 1, {1, 1, 0},
         {Packet(103, 875, 1), c}, PacketBuilder::STARTPACKET},
        {"A runs on and ends at a zone end; B's first MPDU lost: the pointer that closes A "
         "places C, and B's last 300 bytes are not A's",
         Packet(103, 1664 - 7, 1), 100, 2, {0, 0, 2, 0}, {Packet(103, 1664 - 7, 1), c}, PacketBuilder::BUILDING},
        {"A runs on; its last zone lost: closed by B's pointer 0, short by one zone",
         Packet(103, 1664 - 7, 1), 100, 1, {0, 1, 2}, {}, PacketBuilder::BUILDING},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const std::vector<Bytes> packets = {t.a, b, c, d};
        const PackedStream stream = PackStream(packets, 882, 4, t.lead);
        ASSERT_EQ((t.lead + t.a.size()) % 882, 0u) << "A ends at a zone end";
        auto builder = AfterAnEarlierRun(12966);
        std::vector<Bytes> records;
        size_t arrivedIndex = 0;
        for (size_t m = 0; m < stream.mpdus.size(); ++m) {
            if (m == t.lost) continue;
            const int n = builder->Build(stream.mpdus[m].data());
            ExpectSettled(*builder, "MPDU " + std::to_string(m));
            if (arrivedIndex < t.completed.size()) {
                EXPECT_EQ(n, t.completed[arrivedIndex]) << "MPDU " << m;
            }
            if (m + 1 == t.lost) {
                EXPECT_EQ(builder->buildState(), t.stateAfterA);
            }
            ++arrivedIndex;
            Bytes out(12966, 0xCD);
            for (int k = 0; k < n; ++k)
                if (builder->GetNext(out.data(), 12966) >= 0) records.push_back(out);
        }
        std::vector<Bytes> expected;
        if (t.expected.empty()) {  // A short by its lost zone, then B and C whole
            expected = {Record(stream.arrived(t.a, 0, {t.lost}), 12966), Record(b, 12966), Record(c, 12966)};
            EXPECT_EQ(stream.arrived(t.a, 0, {t.lost}).size(), t.a.size() - 882);
        } else {
            for (const Bytes& p : t.expected) expected.push_back(Record(p, 12966));
        }
        ASSERT_EQ(records.size(), expected.size());
        for (size_t k = 0; k < records.size(); ++k) EXPECT_TRUE(records[k] == expected[k]) << "record " << k;
    }
}

TEST(PacketBuilderLostMpdus, RandomStreamsLoseOnlyTheBytesOfTheLostMpdus) {
    // Packets of random size; now and then an MPDU is lost (never two within one packet),
    // among them MPDUs that would finish a header split across two. After every build the
    // builder is settled; every packet it hands out is its own bytes that arrived, in
    // order, then zeros - whole when all its MPDUs arrived up to the one that closes it;
    // a packet whose header did not arrive whole never comes out.
    std::mt19937 rng(4321);
    for (int headerLength : {2, 4}) {
        SCOPED_TRACE(headerLength);
        const int zoneLength = headerLength == 4 ? 882 : 884;
        std::vector<Bytes> packets;
        for (int i = 0; i < 2500; ++i) {  // enough for a few headers split across MPDUs
            const int len = std::uniform_int_distribution<int>(230, i % 5 == 0 ? 12992 : 1500)(rng);
            packets.push_back(Packet(100 + i % 5, len, static_cast<uint8_t>(i)));
        }
        const PackedStream stream = PackStream(packets, zoneLength, headerLength, 37);
        const size_t zone = static_cast<size_t>(zoneLength);
        const auto finishesSplitHeader = [&](size_t m) {
            return std::any_of(stream.starts.begin(), stream.starts.end(),
                               [&](size_t s) { return s < m * zone && s + 6 > m * zone; });
        };
        std::set<size_t> lost;
        size_t splitLost = 0;
        for (size_t m = 20, last = 0, due = 20; m < stream.mpdus.size(); ++m) {
            if (m < last + 16 || (m < due && !finishesSplitHeader(m))) continue;
            lost.insert(m);
            splitLost += finishesSplitHeader(m);
            last = m;
            due = m + std::uniform_int_distribution<size_t>(16, 40)(rng);
        }
        ASSERT_GT(lost.size(), 20u);
        ASSERT_GE(splitLost, 3u);

        auto b = AfterAnEarlierRun(12999);
        ASSERT_EQ(b->Init(12999, headerLength), 0);
        std::vector<Bytes> records;
        for (size_t m = 0; m < stream.mpdus.size(); ++m) {
            if (lost.count(m)) continue;
            Bytes mpdu = stream.mpdus[m];
            const int n = b->Build(mpdu.data());
            ExpectSettled(*b, "MPDU " + std::to_string(m));
            Bytes out(12999);
            for (int k = 0; k < n; ++k)
                if (b->GetNext(out.data(), 12999) >= 0) records.push_back(out);
        }

        size_t next = 0;  // packets come out in order: each record is found from here on
        std::vector<bool> seen(packets.size());
        for (const Bytes& r : records) {
            size_t j = next;
            while (j < packets.size() && !std::equal(packets[j].begin(), packets[j].begin() + 6, r.begin())) ++j;
            ASSERT_LT(j, packets.size()) << "a record that is no packet's";
            next = j + 1;
            seen[j] = true;
            const Bytes arrived = stream.arrived(packets[j], j, lost);
            size_t own = r.size();  // up to the zeros behind it
            while (own > 0 && r[own - 1] == 0) --own;
            ASSERT_LE(own, arrived.size()) << "packet " << j;
            ASSERT_TRUE(std::equal(r.begin(), r.begin() + static_cast<long>(own), arrived.begin())) << "packet " << j;
        }
        int whole = 0;
        for (size_t j = 0; j + 1 < packets.size(); ++j) {
            const size_t first = stream.firstMpdu(j), last = stream.lastMpdu(j, packets[j].size());
            // A packet that runs on is closed by the MPDU in which the next header begins.
            const size_t closing = first == last ? first : stream.starts[j + 1] / zone;
            bool allArrived = true;
            for (size_t m = first; m <= closing; ++m) allArrived = allArrived && !lost.count(m);
            const bool splitHeader = stream.starts[j] + 6 > (first + 1) * zone;
            if (lost.count(first) || (splitHeader && lost.count(first + 1))) {
                EXPECT_FALSE(seen[j]) << "packet " << j << " lost its header";
            } else if (allArrived || (!lost.count(closing) && first != last)) {
                // Whole, or short by whole lost zones: closed by its own next pointer.
                ++whole;
                EXPECT_TRUE(seen[j]) << "packet " << j;
                if (!seen[j]) continue;
                const auto at = std::find_if(records.begin(), records.end(), [&](const Bytes& r) {
                    return std::equal(packets[j].begin(), packets[j].begin() + 6, r.begin());
                });
                EXPECT_TRUE(*at == Record(stream.arrived(packets[j], j, lost), 12999)) << "packet " << j;
            }
        }
        EXPECT_GT(whole, 2000);
    }
}

namespace {

// Builds the MPDUs of `stream` with those in `lost` replaced by the lost-MPDU record, as the
// transfer-frame stage writes them, and those in `missing` left out (a loss the frame count
// could not show), and takes out every packet completed.
struct LostRun {
    std::vector<Bytes> records;
    std::vector<int> completed;  // per MPDU
};
LostRun BuildWithLost(PacketBuilder& b, const PackedStream& stream, const std::set<size_t>& lost, int32_t n,
                      const std::set<size_t>& missing = {}) {
    LostRun run;
    for (size_t m = 0; m < stream.mpdus.size(); ++m) {
        if (missing.count(m)) {
            run.completed.push_back(0);
            continue;
        }
        const uint8_t* mpdu = lost.count(m) ? LostMpduRecord() : stream.mpdus[m].data();
        const int completed = b.Build(mpdu);
        ExpectSettled(b, "MPDU " + std::to_string(m));
        run.completed.push_back(completed);
        Bytes out(static_cast<size_t>(n), 0xCD);
        for (int k = 0; k < completed; ++k)
            if (b.GetNext(out.data(), n) >= 0) run.records.push_back(out);
    }
    return run;
}

}  // namespace

// An MPDU the frame count showed lost comes as a record of its own: a packet whose header
// arrived is kept with zeros where its lost bytes were and the rest at their own places;
// a packet whose header was lost never comes out, and the next pointer places the next one.
TEST(PacketBuilderLostMpdus, ALostMpduRecordLeavesZerosInPlace) {
    const struct {
        const char* what;
        std::vector<int> sizes;     // packets from zone byte 0 on, back to back
        std::set<size_t> lost;
        std::vector<size_t> out;    // packets that come out, in order
        size_t completedByLost;     // packets the lost MPDU's build completes
        std::set<size_t> missing = {};  // MPDUs that never come, not even as a lost record
        std::vector<int> apids = {};    // per packet; none: all 103
    } cases[] = {
        {"a packet runs through a lost zone and its next pointer closes it", {2000, 1000, 3000}, {1}, {0, 1}, 0},
        {"two lost zones in a row", {3000, 1000, 3000}, {1, 2}, {0, 1}, 0},
        {"a packet ends in a lost zone by its Len; the next one's header went with it",
         {1000, 1000, 1000, 3000}, {1}, {0, 2}, 1},
        {"a packet's closing zone lost with the next header", {2000, 1000, 1000, 3000}, {2}, {0, 2}, 1},
        {"a header split, its end lost", {878, 1500, 1000, 3000}, {1}, {0, 2}, 0},
        {"a packet ends at a zone end, the next zone lost", {882, 1000, 1000, 3000}, {1}, {0, 2}, 0},
        {"the lost zone ends a packet exactly", {1764, 1000, 3000}, {1}, {0, 1}, 1},
        // Packet 1's header is split between zones 0 and 1, and it ends in zone 4, where
        // packet 2 (another APID) begins. Zone 4 never comes, so zone 5, of packet 2, runs
        // packet 1 past its Len: a packet of foreign bytes, which the lost zone 6 must not
        // close as packet 1.
        {"a split header's packet run on into a foreign packet, closed in a lost zone",
         {878, 3000, 5000, 3000, 1000}, {6}, {0, 3}, 0, {4}, {103, 103, 104, 103, 103}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> packets;
        for (size_t i = 0; i < c.sizes.size(); ++i)
            packets.push_back(Packet(c.apids.empty() ? 103 : c.apids[i], c.sizes[i] - 7, static_cast<uint8_t>(i + 1)));
        const PackedStream stream = PackStream(packets);
        auto b = AfterAnEarlierRun(12966);
        const LostRun run = BuildWithLost(*b, stream, c.lost, 12966, c.missing);
        ASSERT_EQ(run.records.size(), c.out.size());
        for (size_t k = 0; k < c.out.size(); ++k) {
            const size_t i = c.out[k];
            EXPECT_TRUE(run.records[k] == Record(stream.zeroed(packets[i], i, c.lost), 12966)) << "packet " << i;
        }
        EXPECT_EQ(run.completed[*c.lost.rbegin()], static_cast<int>(c.completedByLost));
    }
}

TEST(PacketBuilderLostMpdus, RandomStreamsKeepEveryPacketWhoseHeaderArrived) {
    // Packets of random size in both layouts; runs of one to three MPDUs lost, each as a
    // lost-MPDU record. Every packet whose header arrived comes out, in order, with zeros
    // where its lost bytes were; none other does.
    std::mt19937 rng(2024);
    for (int headerLength : {2, 4}) {
        SCOPED_TRACE(headerLength);
        const int zoneLength = headerLength == 4 ? 882 : 884;
        std::vector<Bytes> packets;
        for (int i = 0; i < 1500; ++i) {
            const int len = std::uniform_int_distribution<int>(230, i % 5 == 0 ? 12992 : 1500)(rng);
            packets.push_back(Packet(100 + i % 5, len, static_cast<uint8_t>(i)));
        }
        const PackedStream stream = PackStream(packets, zoneLength, headerLength, 37);
        std::set<size_t> lost;
        for (size_t m = 10; m + 3 < stream.mpdus.size(); m += std::uniform_int_distribution<size_t>(4, 40)(rng))
            for (size_t run = std::uniform_int_distribution<size_t>(1, 3)(rng); run > 0; --run) lost.insert(m++);

        auto b = AfterAnEarlierRun(12999);
        ASSERT_EQ(b->Init(12999, headerLength), 0);
        const LostRun run = BuildWithLost(*b, stream, lost, 12999);

        std::vector<size_t> expected;  // the last two may still be open when the stream ends
        for (size_t j = 0; j + 2 < packets.size(); ++j)
            if (stream.headerArrived(j, lost)) expected.push_back(j);
        ASSERT_GT(expected.size(), 1000u);
        ASSERT_LT(expected.size(), packets.size() - 100);
        ASSERT_GE(run.records.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            const size_t j = expected[k];
            ASSERT_TRUE(run.records[k] == Record(stream.zeroed(packets[j], j, lost), 12999))
                << "packet " << j << ", record " << k;
        }
    }
}
