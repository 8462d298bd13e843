// The simulated receiver's stream: the bench and the write-thread tests judge the recorder
// by it, so its order, its losses and its aborts must be right.
#include "recorder/usb/simulated.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace fennick::usb;

namespace {

struct Bus {
    explicit Bus(std::shared_ptr<StreamSource> s, double rate, uint64_t fifo = 64 * 1024) : bus(Make(s, rate, fifo)) {}
    static std::vector<SimDevice> Make(std::shared_ptr<StreamSource> s, double rate, uint64_t fifo) {
        SimDevice d = SimReceiver(std::move(s), rate);
        d.fifoBytes = fifo;
        return {d};
    }
    Endpoint& in() { return *bus.BulkInEndPoint(); }
    SimulatedBus bus;
};

}  // namespace

TEST(CountingPattern, FindsTheFirstDifference) {
    std::vector<uint8_t> data(10000);
    CountingPattern::Fill(3, data.data(), data.size());
    EXPECT_EQ(CountingPattern::Mismatch(3, data.data(), data.size()), data.size());
    EXPECT_EQ(CountingPattern::ByteAt(4 * 0x01020304 + 2), 0x03);
    data[7777] ^= 1;
    EXPECT_EQ(CountingPattern::Mismatch(3, data.data(), data.size()), 7777u);
    // A lost 2 MiB block is a multiple of 256: a byte counter would not see it, words do.
    std::vector<uint8_t> later(4096);
    CountingPattern::Fill(3 + (2u << 20), later.data(), later.size());
    EXPECT_LT(CountingPattern::Mismatch(3, later.data(), later.size()), 8u);
}

TEST(SimulatedReceiver, ReadsTakeTheStreamInOrderAtTheRate) {
    Bus b(std::make_shared<CountingPattern>(), 2e6);
    std::vector<uint8_t> buf1(64 * 1024), buf2(64 * 1024);
    QueuedRead r1, r2;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(b.in().BeginRead(buf1.data(), 65536, r1));
    ASSERT_TRUE(b.in().BeginRead(buf2.data(), 65536, r2));
    int32_t n = -1;
    EXPECT_FALSE(b.in().FinishRead(r1, n));  // still pending: nothing yet
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(b.in().WaitForRead(r1, 2000));
    ASSERT_TRUE(b.in().WaitForRead(r2, 2000));
    // 128 KiB at 2 MB/s take about 65 ms
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
    ASSERT_TRUE(b.in().FinishRead(r1, n));
    EXPECT_EQ(n, 65536);
    EXPECT_EQ(CountingPattern::Mismatch(0, buf1.data(), buf1.size()), buf1.size());
    EXPECT_EQ(CountingPattern::Mismatch(65536, buf2.data(), buf2.size()), buf2.size());
    EXPECT_EQ(b.bus.Stats().dropped, 0u);
}

// Stream positions [from, from + length) that a read must hold, in order.
struct Piece {
    uint64_t from, length;
};

void ExpectPieces(const std::vector<uint8_t>& buf, std::initializer_list<Piece> pieces) {
    size_t at = 0;
    for (const Piece& p : pieces) {
        SCOPED_TRACE(p.from);
        ASSERT_LE(at + p.length, buf.size());
        EXPECT_EQ(CountingPattern::Mismatch(p.from, buf.data() + at, p.length), p.length);
        at += p.length;
    }
    EXPECT_EQ(at, buf.size());
}

// Time moves only by hand here, so every figure is exact whatever the machine's load: at
// 1 024 000 B/s the receiver makes two 512-byte packets per millisecond; the FIFO holds
// 16 KiB. The figures are worked out by hand from those two numbers.
TEST(SimulatedReceiver, FifoKeepsWhatFitsAndLosesTheRestByTheClock) {
    auto clock = std::make_shared<ManualClock>();
    SimDevice d = SimReceiver(std::make_shared<CountingPattern>(), 1024000);
    d.fifoBytes = 16 * 1024;
    d.clock = clock;
    SimulatedBus bus({d});
    Endpoint& in = *bus.BulkInEndPoint();
    using std::chrono::milliseconds;
    auto dropped = [&] { return bus.Stats().dropped; };
    QueuedRead r;
    // The read is full exactly ms from now, not a millisecond sooner.
    auto fullAfter = [&](int ms) {
        clock->Advance(milliseconds(ms - 1));
        EXPECT_FALSE(r.done.IsSet());
        clock->Advance(milliseconds(1));
        return r.done.IsSet();
    };

    // t = 0: the stream starts with the first read; 4 KiB are made by 4 ms.
    std::vector<uint8_t> first(4096);
    ASSERT_TRUE(in.BeginRead(first.data(), 4096, r));
    ASSERT_TRUE(fullAfter(4));
    ExpectPieces(first, {{0, 4096}});

    // 10 ms without a read: 10 KiB wait in the FIFO and nothing is lost. The next 16 KiB
    // read takes them at once and is full 6 ms later (t = 20 ms).
    clock->Advance(milliseconds(10));
    std::vector<uint8_t> second(16384);
    ASSERT_TRUE(in.BeginRead(second.data(), 16384, r));
    ASSERT_TRUE(fullAfter(6));
    ExpectPieces(second, {{4096, 16384}});
    EXPECT_EQ(dropped(), 0u);

    // 100 ms without a read (t = 120 ms, 122880 made): the FIFO kept [20480, 36864), the
    // rest up to 122880 is gone. The next read gets the FIFO, then the stream from 122880.
    clock->Advance(milliseconds(100));
    std::vector<uint8_t> third(32768);
    ASSERT_TRUE(in.BeginRead(third.data(), 32768, r));
    EXPECT_EQ(dropped(), 122880u - 36864);
    ASSERT_TRUE(fullAfter(16));  // t = 136 ms: 139264 made
    ExpectPieces(third, {{20480, 16384}, {122880, 16384}});

    // Two losses in a row with a read between that only takes part of the FIFO.
    // t = 186 ms, 190464 made: the FIFO kept [139264, 155648); a 4 KiB read is full at once.
    clock->Advance(milliseconds(50));
    std::vector<uint8_t> small(4096);
    ASSERT_TRUE(in.BeginRead(small.data(), 4096, r));
    ASSERT_TRUE(r.done.IsSet());
    ExpectPieces(small, {{139264, 4096}});
    EXPECT_EQ(dropped(), 122880u - 36864 + 190464 - 155648);
    // t = 236 ms, 241664 made: the FIFO still held [143360, 155648) (12 KiB), so only 4 KiB
    // of what followed the first loss fit: [190464, 194560). Then the stream from 241664.
    clock->Advance(milliseconds(50));
    std::vector<uint8_t> last(32768);
    ASSERT_TRUE(in.BeginRead(last.data(), 32768, r));
    ASSERT_TRUE(fullAfter(16));
    ExpectPieces(last, {{143360, 12288}, {190464, 4096}, {241664, 16384}});
    EXPECT_EQ(dropped(), 122880u - 36864 + 190464 - 155648 + 241664 - 194560);
}

// The receiver's thread is late: a read the clock says is full is not yet completed when
// the next one is queued, long after. The new read must find the FIFO overflowed all the
// same, as it would on the air. Same figures as above: 1024 bytes a millisecond, 16 KiB FIFO.
TEST(SimulatedReceiver, ReadFullByTheClockButNotYetCompletedStillOverflowsTheFifo) {
    auto clock = std::make_shared<ManualClock>();
    SimDevice d = SimReceiver(std::make_shared<CountingPattern>(), 1024000);
    d.fifoBytes = 16 * 1024;
    d.clock = clock;
    SimulatedBus bus({d});
    Endpoint& in = *bus.BulkInEndPoint();
    std::vector<uint8_t> first(4096), second(32768);
    QueuedRead r1, r2;
    ASSERT_TRUE(in.BeginRead(first.data(), 4096, r1));
    // t = 30 ms: the first read was full at 4 ms; the FIFO kept [4096, 20480), and
    // [20480, 30720) is gone. Nothing has told the receiver's thread.
    clock->AdvanceUnnoticed(std::chrono::milliseconds(30));
    EXPECT_FALSE(r1.done.IsSet());
    ASSERT_TRUE(in.BeginRead(second.data(), 32768, r2));
    EXPECT_TRUE(r1.done.IsSet());
    ExpectPieces(first, {{0, 4096}});
    EXPECT_EQ(bus.Stats().dropped, 30720u - 20480);
    clock->Advance(std::chrono::milliseconds(16));  // t = 46 ms: 47104 made
    ASSERT_TRUE(r2.done.IsSet());
    ExpectPieces(second, {{4096, 16384}, {30720, 16384}});
}

// On the real clock, however late any thread runs: a read queued 30 ms after the last one
// filled finds that at least 30 ms of stream beyond the FIFO are gone.
TEST(SimulatedReceiver, FifoOverflowsOnTheRealClockWhateverTheThreadTiming) {
    Bus b(std::make_shared<CountingPattern>(), 10e6, 16 * 1024);
    std::vector<uint8_t> buf(32 * 1024);
    QueuedRead r;
    ASSERT_TRUE(b.in().BeginRead(buf.data(), 4096, r));
    ASSERT_TRUE(b.in().WaitForRead(r, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(b.in().BeginRead(buf.data(), 32 * 1024, r));
    ASSERT_TRUE(b.in().WaitForRead(r, 5000));
    const uint64_t dropped = b.bus.Stats().dropped;
    EXPECT_GE(dropped, 300000u - 16 * 1024 - 512);
    // The FIFO's content comes first, then the stream carries on past the loss.
    const uint64_t resumedAt = 4 * ((uint64_t{buf[16384]} << 24) | (buf[16385] << 16) | (buf[16386] << 8) | buf[16387]);
    EXPECT_EQ(resumedAt, 4096 + 16 * 1024 + dropped);
    ExpectPieces(buf, {{4096, 16384}, {resumedAt, 16384}});
}

TEST(SimulatedReceiver, AbortCompletesEveryReadWithWhatItHolds) {
    const char* path = "sim_abort_source.bin";
    std::vector<uint8_t> content(10000);
    CountingPattern::Fill(0, content.data(), content.size());
    FILE* f = std::fopen(path, "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    Bus b(std::make_shared<FileSource>(path), 0);
    std::vector<uint8_t> buf1(8192), buf2(8192);
    QueuedRead r1, r2;
    ASSERT_TRUE(b.in().BeginRead(buf1.data(), 8192, r1));
    ASSERT_TRUE(b.in().BeginRead(buf2.data(), 8192, r2));
    ASSERT_TRUE(b.in().WaitForRead(r1, 2000));
    EXPECT_FALSE(b.in().WaitForRead(r2, 100));  // the file ended inside the second read
    EXPECT_FALSE(b.in().BeginRead(buf2.data(), 8192, r2));  // never a new read on a pending one
    b.in().Abort();
    ASSERT_TRUE(b.in().WaitForRead(r2, -1));
    int32_t n = 0;
    EXPECT_FALSE(b.in().FinishRead(r2, n));
    EXPECT_EQ(n, 10000 - 8192);
    EXPECT_EQ(CountingPattern::Mismatch(8192, buf2.data(), static_cast<size_t>(n)), static_cast<size_t>(n));
    EXPECT_EQ(b.bus.Stats().aborts, 1);
    std::remove(path);
}

TEST(SimulatedReceiver, ReadsThatCannotBeQueuedFailAtOnce) {
    SimulatedBus bus({SimReceiver()});  // no stream behind the endpoint
    uint8_t buf[512];
    QueuedRead r;
    EXPECT_FALSE(bus.BulkInEndPoint()->BeginRead(buf, 512, r));
    EXPECT_FALSE(bus.BulkInEndPoint()->WaitForRead(r, 10000));  // returns at once
    int32_t n = 7;
    EXPECT_FALSE(bus.BulkInEndPoint()->FinishRead(r, n));
    EXPECT_EQ(n, 0);
}

TEST(SimulateSetting, SourceAndRate) {
    std::string error;
    auto s = ParseSimulateSetting("pattern,40M", error);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytesPerSecond, 40e6);
    EXPECT_EQ(s->stream->Size(), StreamSource::kEndless);
    s = ParseSimulateSetting("pattern", error);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bytesPerSecond, 1e6);
    EXPECT_EQ(ParseSimulateSetting("pattern,500k", error)->bytesPerSecond, 500e3);
    EXPECT_EQ(s->commandReply, CommandReply::Accept);
    // A receiver that refuses the decoder command, with or without a rate.
    for (const auto& [text, rate] : {std::pair{"pattern,2M,refuse", 2e6}, std::pair{"pattern,refuse", 1e6}}) {
        SCOPED_TRACE(text);
        s = ParseSimulateSetting(text, error);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->commandReply, CommandReply::Refuse);
        EXPECT_EQ(s->bytesPerSecond, rate);
    }
    for (const char* bad : {"pattern,", "pattern,fast", "pattern,-5", "pattern,0", "/no/such/capture.bin",
                            "pattern,2M,refuse,refuse", "pattern,2M,reject"}) {
        error.clear();
        EXPECT_FALSE(ParseSimulateSetting(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}
