// Queued reads through the real libusb path, against a receiver faked at the usbfs level
// (umockdev): two reads in flight, a read that times out, and the thread that completes
// them. Run under umockdev-wrapper (see CMakeLists.txt).
#include "recorder/core/write_thread.h"
#include "recorder/usb/libusb_device.h"
#include "temp_dir.h"
#include "threads.h"
#include "umockdev/fake_receiver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

using namespace fennick;
using namespace fennick::usb;
using namespace std::chrono_literals;

namespace {

bool UnderUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev");
}

class LibusbReads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UnderUmockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
        fake = std::make_unique<FakeReceiverUsbfs>();
        fake->Plug(RECEIVER_UMOCKDEV);
        device = LibusbDevice::Create();
        ASSERT_TRUE(device);
        ASSERT_EQ(device->VendorID(), 0x04B4);
        in = device->BulkInEndPoint();
        ASSERT_TRUE(in);
    }
    void TearDown() override {
        device.reset();  // before the fake: its reads are cancelled and reaped
        fake.reset();
    }

    std::unique_ptr<FakeReceiverUsbfs> fake;
    std::unique_ptr<LibusbDevice> device;
    Endpoint* in = nullptr;
};

}  // namespace

TEST_F(LibusbReads, TwoReadsInFlightCompleteInOrder) {
    std::vector<uint8_t> b1(4096), b2(4096);
    QueuedRead r1, r2;
    ASSERT_TRUE(in->BeginRead(b1.data(), 4096, r1));
    ASSERT_TRUE(in->BeginRead(b2.data(), 4096, r2));
    EXPECT_EQ(fake->InFlight(), 2);  // both with the kernel before any byte arrived

    fake->SendUpTo(6000);  // the first full, the second part-way
    ASSERT_TRUE(in->WaitForRead(r1, 5000));
    EXPECT_FALSE(in->WaitForRead(r2, 50));
    int32_t n = 0;
    EXPECT_TRUE(in->FinishRead(r1, n));
    ASSERT_EQ(n, 4096);
    EXPECT_EQ(CountingPattern::Mismatch(0, b1.data(), 4096), 4096u);

    fake->SendUpTo(8192);
    ASSERT_TRUE(in->WaitForRead(r2, 5000));
    EXPECT_TRUE(in->FinishRead(r2, n));
    ASSERT_EQ(n, 4096);
    EXPECT_EQ(CountingPattern::Mismatch(4096, b2.data(), 4096), 4096u);
    EXPECT_EQ(fake->MaxInFlight(), 2);
    EXPECT_EQ(fake->Discards(), 0);
}

TEST_F(LibusbReads, ReadThatTimesOutIsCancelledAndKeepsWhatItGot) {
    std::vector<uint8_t> buf(4096, 0xEE);
    QueuedRead r;
    ASSERT_TRUE(in->BeginRead(buf.data(), 4096, r));
    fake->SendUpTo(1000);  // then the receiver goes quiet
    EXPECT_FALSE(in->WaitForRead(r, 100));
    in->Abort();
    ASSERT_TRUE(in->WaitForRead(r, 5000));
    int32_t n = 0;
    EXPECT_FALSE(in->FinishRead(r, n));  // cancelled, not a success...
    ASSERT_EQ(n, 1000);                  // ...but the bytes it got are there
    EXPECT_EQ(CountingPattern::Mismatch(0, buf.data(), 1000), 1000u);
    EXPECT_EQ(buf[1000], 0xEE);
    EXPECT_EQ(fake->Discards(), 1);
    // Queued again, it carries on with the stream.
    ASSERT_TRUE(in->BeginRead(buf.data(), 4096, r));
    fake->SendUpTo(1000 + 4096);
    ASSERT_TRUE(in->WaitForRead(r, 5000));
    EXPECT_TRUE(in->FinishRead(r, n));
    EXPECT_EQ(CountingPattern::Mismatch(1000, buf.data(), 4096), 4096u);
}

// The write thread over libusb: two reads queued, the second times out part-full, is
// cancelled, and its part is written; the capture is the stream, whole and in order.
TEST_F(LibusbReads, WriteThreadKeepsThePartOfATimedOutRead) {
    TempDir dir;
    TransferParams params;
    params.XferSize = 4096;
    params.XferTimeout = 100;
    TWriteThread thread(true, params, [this] { return in; });
    int error = 0;
    ASSERT_TRUE(thread.FileHandle.Create(dir / "capture.bin", error));
    fake->SendUpTo(4096 + 1000);
    thread.Resume();
    EXPECT_TRUE(Eventually([&] { return thread.TotalBytes.load() == 5096 && fake->Discards() > 0; }));
    fake->SendUpTo(5096 + 3000);  // the stream resumes into the reads queued again
    EXPECT_TRUE(Eventually([&] { return thread.TotalBytes.load() >= 8096; }));
    thread.Suspend();
    EXPECT_EQ(thread.FileHandle.Close(), 0);
    EXPECT_EQ(thread.TakeWriteError(), 0);
    const auto data = ReadAll(dir / "capture.bin");
    EXPECT_EQ(data.size(), 8096u);
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
}

// Completions reach the write thread through libusb's event thread: it runs at the write
// thread's priority, real-time where the system grants it. No device is open here, so the
// event thread sleeps in its wait as it does on a real system.
TEST(LibusbEventThread, RunsAtTheWriteThreadsPriority) {
    if (!UnderUmockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
    FakeReceiverUsbfs empty;  // a USB file system without devices
    auto device = LibusbDevice::Create();
    ASSERT_TRUE(device);
    TransferParams params;
    TWriteThread thread(true, params, [] { return nullptr; });
    ASSERT_TRUE(Eventually([&] { return !thread.PriorityText().empty(); }));
    ASSERT_TRUE(Eventually([] { return !ThreadsNamed("fennick-usb").empty(); }));  // named once raised
    const auto events = ThreadsNamed("fennick-usb");
    const auto writer = ThreadsNamed("fennick-write");
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(writer.size(), 1u);
    // What this process may have: ask the system for real-time on a thread of our own.
    bool realTime = false;
    std::thread([&] {
        sched_param sp{};
        sp.sched_priority = 1;
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }).join();
    sched_param e{}, w{};
    ASSERT_EQ(::sched_getparam(events[0], &e), 0);
    ASSERT_EQ(::sched_getparam(writer[0], &w), 0);
    EXPECT_EQ(::sched_getscheduler(events[0]), realTime ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(::sched_getscheduler(events[0]), ::sched_getscheduler(writer[0]));
    EXPECT_EQ(e.sched_priority, w.sched_priority);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(events[0])),
              ::getpriority(PRIO_PROCESS, static_cast<id_t>(writer[0])));
    if (realTime) {
        EXPECT_EQ(e.sched_priority, 99);
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_TRUE(BlockedSignals(events[0]) >> (sig - 1) & 1) << sig;
    device.reset();
}
