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

TEST(SimulatedReceiver, FifoOverflowsWhileNoReadIsQueued) {
    Bus b(std::make_shared<CountingPattern>(), 10e6, 16 * 1024);
    std::vector<uint8_t> buf(32 * 1024);
    QueuedRead r;
    ASSERT_TRUE(b.in().BeginRead(buf.data(), 4096, r));
    ASSERT_TRUE(b.in().WaitForRead(r, 2000));
    // Wait until the stream has run well past the FIFO (about 50 ms at this rate; longer
    // on a loaded machine): 16 KiB kept, the rest lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (b.bus.Stats().dropped < 200000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(b.in().BeginRead(buf.data(), 32 * 1024, r));
    ASSERT_TRUE(b.in().WaitForRead(r, 2000));
    // The FIFO's content comes first, then the stream carries on past the loss.
    EXPECT_EQ(CountingPattern::Mismatch(4096, buf.data(), 16 * 1024), 16u * 1024);
    const uint64_t resumedAt = 4 * ((uint64_t{buf[16384]} << 24) | (buf[16385] << 16) | (buf[16386] << 8) | buf[16387]);
    EXPECT_GT(resumedAt, 4096u + 16 * 1024 + 100000);
    EXPECT_EQ(CountingPattern::Mismatch(resumedAt, buf.data() + 16384, 16384), 16384u);
    EXPECT_EQ(b.bus.Stats().dropped, resumedAt - 4096 - 16 * 1024);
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
    for (const char* bad : {"pattern,", "pattern,fast", "pattern,-5", "pattern,0", "/no/such/capture.bin"}) {
        error.clear();
        EXPECT_FALSE(ParseSimulateSetting(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}
