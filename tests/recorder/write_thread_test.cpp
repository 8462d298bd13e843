// The write thread against the simulated receiver: order, hold and release, the time-out
// path, mode changes, failing reads and the capture file itself.
#include "recorder/core/write_thread.h"
#include "recorder/usb/simulated.h"
#include "temp_dir.h"
#include "threads.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/resource.h>
#include <atomic>
#include <thread>

using namespace fennick;
using namespace fennick::usb;
using namespace std::chrono_literals;

namespace {

// What the window does around the thread, without the window.
struct Recorder {
    explicit Recorder(SimDevice device, int32_t xferSize = 64 * 1024, int32_t timeoutMs = 5000)
        : bus({std::move(device)}), thread(true, params, [this] { return bus.BulkInEndPoint(); }) {
        params.XferSize = xferSize;
        params.XferTimeout = timeoutMs;
    }
    void Start(const std::string& path) {
        thread.TotalBytes = 0;
        int error = 0;
        EXPECT_TRUE(thread.FileHandle.Create(path, error)) << error;
        thread.Resume();
    }
    void Stop() {
        thread.Suspend();
        EXPECT_TRUE(thread.IsHeld());
        thread.FileHandle.Close();
    }

    TransferParams params;
    SimulatedBus bus;
    TWriteThread thread;  // last: it ends before the bus
};

SimDevice PatternReceiver(double rate) { return SimReceiver(std::make_shared<CountingPattern>(), rate); }

// A receiver whose time moves only when the test moves it.
SimDevice PatternReceiver(double rate, const std::shared_ptr<ManualClock>& clock) {
    SimDevice d = PatternReceiver(rate);
    d.clock = clock;
    return d;
}

// Moves the receiver's clock by `total`, one step at a time, each once the thread has its
// two reads queued again (or, with `orFull`, has no free buffer for one). However late a
// thread of this loaded test process runs, the receiver then loses only what the recorder
// itself would lose on time. A step must be shorter than one read. False when the thread
// never got there.
bool Feed(Recorder& r, ManualClock& clock, std::chrono::nanoseconds total, std::chrono::nanoseconds step,
          bool orFull = false) {
    const auto ready = [&] {
        return r.bus.Stats().queued == TWriteThread::kQueuedReads || (orFull && r.thread.FreeBuffers() == 0);
    };
    for (std::chrono::nanoseconds done{}; done < total; done += step) {
        if (!Eventually(ready)) return false;
        clock.Advance(std::min(step, total - done));
    }
    return Eventually(ready);
}

// A pipe as the capture, with a reader that keeps everything it reads and can pause (a
// live decoder that falls behind, a stalled disk).
struct PipeReader {
    explicit PipeReader(std::string p) : path(std::move(p)) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        thread = std::thread([this] {
            std::vector<uint8_t> buf(1 << 16);
            for (;;) {
                stopped = paused.load();
                if (!stopped) {
                    const ssize_t n = ::read(fd, buf.data(), buf.size());
                    if (n > 0) {
                        data.insert(data.end(), buf.begin(), buf.begin() + n);
                        if (slow) std::this_thread::sleep_for(20ms);
                        continue;
                    }
                    if (finished) return;  // the writer has closed: all is read
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~PipeReader() {
        if (thread.joinable()) Finish();
    }
    // Nothing more goes in until the reader reads again.
    bool Full() const {
        int queued = 0;
        return ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= ::fcntl(fd, F_GETPIPE_SZ);
    }
    // Returns once the reader reads no more.
    void Pause() {
        paused = true;
        EXPECT_TRUE(Eventually([this] { return stopped.load(); }));
    }
    // Once the capture is closed: everything the reader got.
    std::vector<uint8_t> Finish() {
        paused = false;
        finished = true;
        thread.join();
        ::close(fd);
        return std::move(data);
    }

    std::string path;
    int fd = -1;
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> slow{false};  // 64 KiB every 20 ms
    std::atomic<bool> finished{false};
    std::vector<uint8_t> data;
    std::thread thread;
};

uint32_t WordAt(const std::vector<uint8_t>& d, size_t i) {
    return uint32_t{d[i]} << 24 | uint32_t{d[i + 1]} << 16 | uint32_t{d[i + 2]} << 8 | d[i + 3];
}

}  // namespace

// STOP cancels the two queued reads and stores what they held: the first capture is the
// stream up to the STOP. The next START queues new reads, which take what the receiver kept
// meanwhile (its FIFO), then the stream past what it lost.
TEST(WriteThread, StopStoresThePartlyFilledReadsAndTheNextStartGoesOnFromThere) {
    TempDir dir;
    constexpr size_t L = 64 * 1024;
    auto clock = std::make_shared<ManualClock>();
    SimDevice d = PatternReceiver(8e6, clock);
    d.fifoBytes = 64 * 1024;
    Recorder r(d, L);

    r.Start(dir / "first.bin");
    ASSERT_TRUE(Feed(r, *clock, 150ms, 4ms));
    r.Stop();
    const auto first = ReadAll(dir / "first.bin");
    EXPECT_EQ(first.size(), 2343u * 512);  // every whole packet of 150 ms at 8 MB/s
    EXPECT_EQ(CountingPattern::Mismatch(0, first.data(), first.size()), first.size());
    EXPECT_EQ(r.thread.TotalBytes, static_cast<int64_t>(first.size()));
    EXPECT_EQ(r.bus.Stats().delivered, first.size());  // nothing delivered is left out
    EXPECT_EQ(r.thread.TakeReadFailures(), 0);           // the cancelled reads did not fail

    clock->Advance(100ms);  // held, no read queued: the receiver loses data
    EXPECT_EQ(ReadAll(dir / "first.bin").size(), first.size());

    r.Start(dir / "second.bin");
    ASSERT_TRUE(Feed(r, *clock, 150ms, 4ms));
    r.Stop();
    const auto second = ReadAll(dir / "second.bin");
    const size_t a = first.size();
    const size_t kept = d.fifoBytes;
    ASSERT_GT(second.size(), kept + L);
    EXPECT_EQ(CountingPattern::Mismatch(a, second.data(), kept), kept);
    const uint64_t resumed = uint64_t{WordAt(second, kept)} * 4;
    EXPECT_EQ(resumed, 3906u * 512);  // the first packet made after the START, at 250 ms
    EXPECT_EQ(CountingPattern::Mismatch(resumed, second.data() + kept, second.size() - kept), second.size() - kept);
    EXPECT_EQ(r.bus.Stats().dropped, resumed - (a + kept));
    EXPECT_EQ(resumed + second.size() - kept, 400u * 8000);  // and on to the STOP at 400 ms
}

TEST(WriteThread, ModeChangeTakesEffectFromTheNextReadButNotTheEndpointSize) {
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    Recorder r(PatternReceiver(4e6, clock), 64 * 1024);
    r.Start(dir / "c.bin");
    ASSERT_TRUE(Feed(r, *clock, 60ms, 2ms));
    r.params.XferSize = 16 * 1024;
    r.params.XferTimeout = 3000;
    ASSERT_TRUE(Feed(r, *clock, 120ms, 2ms));
    r.Stop();
    const SimStats s = r.bus.Stats();
    EXPECT_EQ(s.xferSizeSets, 1);
    EXPECT_EQ(s.xferSize, 64 * 1024);
    ASSERT_GE(s.readLengths.size(), 4u);
    EXPECT_EQ(s.readLengths.front(), 64 * 1024);
    EXPECT_EQ(s.readLengths.back(), 16 * 1024);
    EXPECT_TRUE(std::is_sorted(s.readLengths.rbegin(), s.readLengths.rend()));  // never back
    const auto data = ReadAll(dir / "c.bin");
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
    EXPECT_EQ(s.dropped, 0u);
}

TEST(WriteThread, ReadThatTimesOutIsAbortedFinishedAndQueuedAgain) {
    TempDir dir;
    std::vector<uint8_t> content(100000);
    CountingPattern::Fill(0, content.data(), content.size());
    {
        std::ofstream(dir / "source.bin", std::ios::binary).write(reinterpret_cast<char*>(content.data()), content.size());
    }
    // The source ends inside the second read: it can only end by its time-out.
    Recorder r(SimReceiver(std::make_shared<FileSource>(dir / "source.bin"), 0), 65536, 150);
    r.Start(dir / "t.bin");
    std::this_thread::sleep_for(700ms);
    const int64_t total = r.thread.TotalBytes;
    r.Stop();
    EXPECT_EQ(ReadAll(dir / "t.bin"), content);  // the aborted read's part is written too
    EXPECT_EQ(total, 100000);
    const SimStats s = r.bus.Stats();
    EXPECT_GE(s.aborts, 2);        // a quiet receiver: every wait runs out and is aborted
    EXPECT_LE(s.readsBegun, 20);   // ... at the time-out's pace, not in a spin
    EXPECT_EQ(r.thread.TakeReadFailures(), 0);  // and a time-out is no failure
}

// A read that would take a second to fill: the hold does not wait for it, and what it got
// so far is stored. Across STOP and START nothing is lost or repeated (the receiver keeps
// what comes meanwhile).
TEST(WriteThread, HoldCutsTheWaitShortAndStoresWhatTheReadHeld) {
    TempDir dir;
    SimDevice d = PatternReceiver(1e6);
    d.fifoBytes = 4 << 20;
    Recorder r(d, 1 << 20, 20000);  // 1 s per read
    r.Start(dir / "h.bin");
    std::this_thread::sleep_for(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    r.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    const auto first = ReadAll(dir / "h.bin");
    EXPECT_GT(first.size(), 0u);
    EXPECT_LT(first.size(), size_t{1} << 20);
    r.Start(dir / "h2.bin");
    std::this_thread::sleep_for(1300ms);
    r.Stop();
    auto data = first;
    const auto second = ReadAll(dir / "h2.bin");
    data.insert(data.end(), second.begin(), second.end());
    EXPECT_GT(second.size(), size_t{1} << 20);
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
    EXPECT_EQ(r.bus.Stats().dropped, 0u);
    EXPECT_EQ(r.bus.Stats().delivered, data.size());
}

// A capture whose writes block (a pipe whose reader stopped reading; a stalled mount): the
// hold gives up at its limit and says the thread is inside a write. Once the write returns
// the thread holds as asked.
TEST(WriteThread, HoldThatAWriteBlocksRunsOutOfTime) {
    TempDir dir;
    const std::string fifo = dir / "pipe.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Recorder r(PatternReceiver(8e6), 256 * 1024);  // one read is more than the pipe takes
    r.Start(fifo);
    for (int k = 0; k < 5000 && !r.thread.Writing(); ++k) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(r.thread.Writing());
    EXPECT_FALSE(r.thread.Suspend(300));
    EXPECT_TRUE(r.thread.Writing());
    EXPECT_FALSE(r.thread.IsHeld());

    std::atomic<bool> done{false};
    std::thread drain([&] {
        std::vector<char> buf(1 << 16);
        while (!done) {
            if (::read(reader, buf.data(), buf.size()) <= 0) std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(r.thread.Suspend());
    EXPECT_TRUE(r.thread.IsHeld());
    EXPECT_FALSE(r.thread.Writing());
    done = true;
    drain.join();
    r.thread.FileHandle.Close();
    ::close(reader);
}

TEST(WriteThread, ReceiverGoneBacksOffInsteadOfSpinning) {
    TempDir dir;
    Recorder r(SimReceiver());  // nothing behind the endpoint: every read fails at once
    r.Start(dir / "g.bin");
    std::this_thread::sleep_for(500ms);
    const auto cpu = r.thread.CpuTime();
    r.Stop();
    EXPECT_LT(cpu, 100ms);
    EXPECT_EQ(r.thread.TotalBytes, 0);
    EXPECT_TRUE(ReadAll(dir / "g.bin").empty());
    EXPECT_GT(r.thread.TakeReadFailures(), 0);  // and says so
}

// Pulled out during a recording: the reads fail from then on and are counted; the capture
// holds exactly what came before.
TEST(WriteThread, ReceiverUnpluggedDuringARecordingIsCounted) {
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    Recorder r(PatternReceiver(8e6, clock), 64 * 1024, 1000);
    r.Start(dir / "u.bin");
    ASSERT_TRUE(Feed(r, *clock, 40ms, 4ms));
    ASSERT_GE(r.thread.TotalBytes.load(), 256 * 1024);
    EXPECT_EQ(r.thread.TakeReadFailures(), 0);
    r.bus.Unplug();
    int failures = 0;
    for (int k = 0; k < 300 && failures == 0; ++k) {
        clock->Advance(4ms);  // the reads still queued complete; none is queued again
        std::this_thread::sleep_for(10ms);
        failures += r.thread.TakeReadFailures();
    }
    r.Stop();
    EXPECT_GT(failures, 0);
    const auto data = ReadAll(dir / "u.bin");
    EXPECT_GE(data.size(), size_t{256} * 1024);
    EXPECT_EQ(static_cast<int64_t>(data.size()), r.thread.TotalBytes.load());
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
    EXPECT_EQ(r.bus.Stats().dropped, 0u);
}

TEST(WriteThread, SettingWithoutBulkInQueuesNothing) {
    TempDir dir;
    SimDevice d = SimReceiver(std::make_shared<CountingPattern>(), 0);
    d.settings = {{{0x02, kAttrBulk, 512}}};
    Recorder r(d);
    r.Start(dir / "n.bin");
    std::this_thread::sleep_for(50ms);
    r.Stop();
    EXPECT_EQ(r.bus.Stats().readsBegun, 0);
    EXPECT_TRUE(ReadAll(dir / "n.bin").empty());
}

TEST(WriteThread, ProgramEndDuringRecordingKeepsWhatWasWritten) {
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    {
        Recorder r(PatternReceiver(8e6, clock));
        r.Start(dir / "e.bin");
        ASSERT_TRUE(Feed(r, *clock, 100ms, 4ms));
    }  // no STOP: the reads are aborted and waited for, what they completed is written
    const auto data = ReadAll(dir / "e.bin");
    // At least the twelve whole reads of 100 ms at 8 MB/s, at most every packet made.
    EXPECT_GE(data.size(), 12u * 64 * 1024);
    EXPECT_LE(data.size(), 1562u * 512);
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
}

// The capture's writes stop for a second of the stream at MaxRate's reads (a pipe whose
// reader pauses): the completed reads wait in memory, two reads stay queued all along, and
// the receiver loses nothing. STOP comes while the writes are still behind: everything
// queued is written before the capture ends.
TEST(WriteThread, WriterStalledForASecondLosesNothing) {
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    Recorder r(PatternReceiver(40e6, clock), kBufferSize, 20000);
    PipeReader pipe(dir / "pipe.bin");
    r.Start(pipe.path);
    ASSERT_TRUE(Feed(r, *clock, 100ms, 25ms));
    pipe.Pause();
    ASSERT_TRUE(Feed(r, *clock, 1s, 25ms));
    EXPECT_TRUE(r.thread.Writing());  // the writes are stuck all this while
    EXPECT_EQ(r.bus.Stats().dropped, 0u);
    pipe.paused = false;
    r.Stop();
    const auto data = pipe.Finish();
    EXPECT_EQ(data.size(), 85937u * 512);  // the whole packets of 1.1 s at 40 MB/s
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
    EXPECT_EQ(r.bus.Stats().delivered, data.size());
    EXPECT_EQ(r.thread.TakeUnqueuedTime(), 0ns);
    EXPECT_EQ(r.thread.TakeWriteError(), 0);
}

// Writes that stop for longer than the queue holds: every buffer waits for the disk, no read
// is queued, and the receiver loses what its own FIFO cannot keep. The thread says for how
// long. The capture is everything the receiver delivered, in order, with the one gap the
// receiver made.
TEST(WriteThread, WriterStalledPastTheQueueLeavesNoReadQueuedAndSaysHowLong) {
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    constexpr int32_t L = 16 * 1024;  // the queue holds 128 of them: 2 MiB, 262 ms at 8 MB/s
    Recorder r(PatternReceiver(8e6, clock), L);
    PipeReader pipe(dir / "pipe.bin");
    r.Start(pipe.path);
    std::chrono::nanoseconds t = 20ms;
    ASSERT_TRUE(Feed(r, *clock, t, 1ms));
    pipe.Pause();
    // Once the pipe is full no write returns, and no buffer comes free.
    for (; !pipe.Full(); t += 1ms) {
        ASSERT_LT(t, 100ms);
        ASSERT_TRUE(Feed(r, *clock, 1ms, 1ms));
    }
    ASSERT_TRUE(Feed(r, *clock, 400ms, 1ms, true));
    t += 400ms;
    EXPECT_TRUE(Eventually([&] { return r.thread.UnqueuedNow() > 0ns; }));
    EXPECT_EQ(r.thread.TakeUnqueuedTime(), 0ns);  // told once it is over
    pipe.paused = false;
    ASSERT_TRUE(Eventually([&] { return r.thread.UnqueuedNow() == 0ns; }));
    EXPECT_GT(r.thread.TakeUnqueuedTime(), 0ns);
    ASSERT_TRUE(Feed(r, *clock, 50ms, 1ms));
    t += 50ms;
    r.Stop();
    const auto data = pipe.Finish();

    const SimStats s = r.bus.Stats();
    const uint64_t made = static_cast<uint64_t>(std::chrono::duration<double>(t).count() * 8e6) / 512 * 512;
    EXPECT_GT(s.dropped, 0u);
    EXPECT_EQ(s.delivered, data.size());
    const size_t cut = CountingPattern::Mismatch(0, data.data(), data.size());
    ASSERT_LT(cut, data.size());
    const size_t gap = cut - cut % 512;  // losses are whole packets
    const uint64_t resumed = uint64_t{WordAt(data, gap)} * 4;
    EXPECT_EQ(resumed - gap, s.dropped);
    EXPECT_EQ(CountingPattern::Mismatch(resumed, data.data() + gap, data.size() - gap), data.size() - gap);
    EXPECT_EQ(resumed + data.size() - gap, made);  // and on to the STOP
    EXPECT_EQ(r.thread.TakeReadFailures(), 0);
}

// A STOP while the writes are far behind but keep returning (a reader slower than the
// stream) waits for all of them: the limit is for one write that does not return.
TEST(WriteThread, HoldWaitsWhileTheQueuedWritesReturn) {
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    Recorder r(PatternReceiver(8e6, clock), 64 * 1024);
    PipeReader pipe(dir / "pipe.bin");
    pipe.Pause();
    r.Start(pipe.path);
    ASSERT_TRUE(Feed(r, *clock, 800ms, 4ms));  // 6.4 MB queued: more than 3 s of this reader
    pipe.slow = true;
    pipe.paused = false;
    EXPECT_TRUE(r.thread.Suspend(1000));
    r.thread.FileHandle.Close();
    const auto data = pipe.Finish();
    EXPECT_EQ(data.size(), 800u * 8000);
    EXPECT_EQ(CountingPattern::Mismatch(0, data.data(), data.size()), data.size());
}

TEST(CaptureFile, ReplacesButNeverTakesAFileAnotherProgramHolds) {
    TempDir dir;
    const std::string path = dir / "x.bin";
    std::ofstream(path) << "old content";
    CaptureFile f;
    int error = 0;
    ASSERT_TRUE(f.Create(path, error));
    EXPECT_TRUE(ReadAll(path).empty());
    // A second holder is refused while the first has it, and empties nothing.
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(f.Append(data, 3, error));
    CaptureFile other;
    EXPECT_FALSE(other.Create(path, error));
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_EQ(CaptureErrorText(error), "in use by another program");
    EXPECT_EQ(ReadAll(path).size(), 3u);
    f.Close();
    EXPECT_TRUE(other.Create(path, error));
}

// A name that leads to a pipe is written only while a program reads it; one that leads to a
// socket never. Refused at the START, they cannot block the recording's first write.
TEST(CaptureFile, PipeOrSocketWithoutAReaderIsRefused) {
    TempDir dir;
    const std::string fifo = dir / "pipe.bin";
    const std::string socket = dir / "socket.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socket.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(s, 1), 0);  // even a server that listens takes no file writes
    for (const std::string& path : {fifo, socket}) {
        SCOPED_TRACE(path);
        CaptureFile f;
        int error = 0;
        EXPECT_FALSE(f.Create(path, error));
        EXPECT_EQ(error, ENXIO);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_NE(CaptureErrorText(error).find("no program reads it"), std::string::npos);
    }
    ::close(s);

    // With a reader, the pipe is written, and the reader gets the bytes in order.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CaptureFile f;
    int error = 0;
    ASSERT_TRUE(f.Create(fifo, error)) << CaptureErrorText(error);
    const uint8_t data[] = {9, 8, 7, 6, 5};
    ASSERT_TRUE(f.Append(data, sizeof data, error));
    uint8_t got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    EXPECT_EQ(std::memcmp(got, data, 5), 0);
    EXPECT_EQ(f.Close(), 0);
    ::close(reader);
}

TEST(CaptureFile, WriteBeyondWhatTheSystemAllowsIsAnError) {
    TempDir dir;
    CaptureFile f;
    int error = 0;
    ASSERT_TRUE(f.Create(dir / "big.bin", error));
    std::vector<uint8_t> block(256 * 1024, 0x5A);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);  // as the program does (tested through it)
    rlimit small = old;
    small.rlim_cur = 100 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = f.Append(block.data(), block.size(), error);  // 100 KiB go, then EFBIG
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, EFBIG);
    f.Close();
    EXPECT_EQ(ReadAll(dir / "big.bin").size(), 100u * 1024);
}

TEST(CaptureFile, NameLeadingToADeviceIsWrittenNotEmptied) {
    TempDir dir;
    const std::string path = dir / "full.bin";
    std::filesystem::create_symlink("/dev/full", path);
    // Another program holding a lock on the device does not stop this one writing to it.
    const int other = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    CaptureFile f;
    int error = 0;
    ASSERT_TRUE(f.Create(path, error)) << CaptureErrorText(error);
    ::close(other);
    const uint8_t data[512] = {};
    EXPECT_FALSE(f.Append(data, sizeof data, error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(f.Close(), 0);
}
