// The stage-file convention under failure: files that cannot be opened, writes and
// closes that fail, a run asked to stop, a capture another program holds locked, and
// blocking calls a signal interrupts.
#include "processor/core/stage_file.h"

#include "platform/stop_signal.h"
#include "processor/core/apid_packets.h"
#include "processor/core/asm_search.h"
#include "processor/core/c10_writer.h"
#include "processor/core/dat_writer.h"
#include "processor/core/hpt_writer.h"
#include "processor/core/line_sync.h"
#include "processor/core/meteor_stages.h"
#include "processor/core/plain_host.h"
#include "processor/core/transfer_frames.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace corvana;
using namespace corvana::testing;

namespace {

const std::string kFull = "Write to file failed! /dev/full: No space left on device";

std::string WriteFailedMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const WriteFailed& e) {
        return e.what();
    }
    return "nothing raised";
}

// Writes `bytes` of a counting pattern through a StageFile in pieces of 1000 bytes (the
// last one shorter) and closes it; the message of a WriteFailed, or "".
std::string WritePattern(const std::string& path, size_t bytes, const std::function<void()>& midway = {}) {
    std::vector<uint8_t> piece(1000);
    return [&]() -> std::string {
        try {
            StageFile out;
            if (!out.openWrite(path)) return "not opened";
            for (size_t at = 0; at < bytes; at += piece.size()) {
                const size_t n = std::min(piece.size(), bytes - at);
                for (size_t k = 0; k < n; ++k) piece[k] = static_cast<uint8_t>((at + k) * 7 / 3);
                out.write(piece.data(), n);
                if (midway && at + n >= bytes / 2 && at < bytes / 2) midway();
            }
            out.close();
        } catch (const WriteFailed& e) {
            return e.what();
        }
        return "";
    }();
}

bool HoldsPattern(const std::string& path, size_t bytes) {
    const std::vector<uint8_t> got = ReadBytes(path);
    if (got.size() != bytes) return false;
    for (size_t k = 0; k < bytes; ++k)
        if (got[k] != static_cast<uint8_t>(k * 7 / 3)) return false;
    return true;
}

int64_t DiskBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t{st.st_blocks} * 512 : -1;
}

// A tmpfs of `size` mounted on a folder of its own for one test; mounted() is false
// where this process may not mount.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) : path_(std::filesystem::current_path() / "small") {
        std::filesystem::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace

// An output takes its room on the disk ahead of its writes; the close gives back what was
// not written, so the file holds its bytes and no more room than they need.
TEST(StageFileWrite, RoomTakenAheadIsGivenBackAtTheClose) {
    ScratchDir dir;
    for (const size_t bytes : {size_t{0}, size_t{100}, size_t{300000}, (size_t{3} << 20) + 7}) {
        SCOPED_TRACE(bytes);
        const std::string path = dir.file("out.bin");
        int64_t midwayDisk = 0;
        EXPECT_EQ(WritePattern(path, bytes, [&] { midwayDisk = DiskBytes(path); }), "");
        EXPECT_TRUE(HoldsPattern(path, bytes));
        EXPECT_LE(DiskBytes(path), static_cast<int64_t>(bytes) + 65536);
        // Half way, the room ahead is there (where the file system gives room ahead at all).
        if (bytes > (size_t{1} << 20) && midwayDisk > 0) {
            EXPECT_GT(midwayDisk, static_cast<int64_t>(bytes / 2 + 262144));
        }
    }
}

// A disk too small for what a stage writes: the write fails with the system's reason
// whether or not room could be had ahead; what fits is written whole although the room
// asked for ahead would not have fitted.
TEST(StageFileWrite, ASmallDiskFailsOnlyWhenTheBytesDoNotFit) {
    ScratchDir dir;
    SmallDisk disk("4m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk.file("out.bin");
    const std::string full = "Write to file failed! " + path + ": No space left on device";
    struct Case {
        size_t bytes;
        bool fits;
    };
    for (const Case c : {Case{size_t{3} << 20, true}, Case{(size_t{4} << 20) - 8192, true},
                         Case{size_t{5} << 20, false}, Case{size_t{64} << 20, false}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(WritePattern(path, c.bytes), c.fits ? "" : full);
        if (c.fits) {
            EXPECT_TRUE(HoldsPattern(path, c.bytes));
        }
        std::filesystem::remove(path);
    }
}

TEST(StageFileWrite, AFullDiskFailsAtTheWriteOrAtTheClose) {
    // Less than the stream's buffer reaches the disk only at the close; more at the write.
    for (const size_t bytes : {size_t{100}, size_t{1} << 20}) {
        SCOPED_TRACE(bytes);
        const std::vector<uint8_t> data(bytes, 0x5A);
        StageFile out;
        ASSERT_TRUE(out.openWrite("/dev/full"));
        EXPECT_EQ(WriteFailedMessage([&] {
                      out.write(data.data(), data.size());
                      out.close();
                  }),
                  kFull);
        EXPECT_FALSE(out.isOpen());
    }
}

TEST(StageFileWrite, LeavingAStageByAnExceptionClosesQuietly) {
    // The destructor's close meets the full disk as well; it must not raise a second time.
    const std::vector<uint8_t> data(100, 1);
    EXPECT_THROW(
        {
            StageFile out;
            ASSERT_TRUE(out.openWrite("/dev/full"));
            out.write(data.data(), data.size());
            throw std::runtime_error("the stage failed");
        },
        std::runtime_error);
}

// A product is written under a name of its own beside its final one and takes that name
// at the close only when it holds anything: until then, and for good when it is left
// early or empty, whatever the name held stays. The operator's link at the name is
// followed, and the file it leads to replaced; a name at the system's limit still leaves
// room for the temporary one.
TEST(StageFileWrite, AProductTakesItsNameOnlyWhole) {
    enum class End { Closed, Left, Empty };
    const std::vector<uint8_t> older = RandomBytes(300, 3), product = RandomBytes(300000, 4);
    const struct {
        const char* name;
        std::string file;  // the product's name
        bool olderThere, link;
        End end;
    } cases[] = {
        {"new", "p.hpt", false, false, End::Closed},
        {"over an older one", "p.hpt", true, false, End::Closed},
        {"over a link", "p.hpt", true, true, End::Closed},
        {"over a link, left by an exception", "p.hpt", true, true, End::Left},
        {"name at the limit", std::string(255 - 4, 'x') + ".hpt", true, false, End::Closed},
        {"left by an exception", "p.hpt", true, false, End::Left},
        {"left by an exception, nothing older", "p.hpt", false, false, End::Left},
        {"nothing written", "p.hpt", true, false, End::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file(c.file);
        if (c.olderThere) WriteBytes(c.link ? dir.file("target") : path, older);
        if (c.link) std::filesystem::create_symlink(dir.file("target"), path);
        auto names = [&] {
            std::vector<std::string> all;
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) all.push_back(e.path().filename());
            std::sort(all.begin(), all.end());
            return all;
        };
        const std::vector<std::string> before = names();
        try {
            StageFile out;
            ASSERT_TRUE(out.openProduct(path)) << std::strerror(out.openError());
            if (c.end != End::Empty) out.write(product.data(), product.size());
            // Meanwhile the name holds what it held, and one hidden file more is there.
            EXPECT_EQ(ReadBytes(c.link ? dir.file("target") : path), c.olderThere ? older : std::vector<uint8_t>{});
            EXPECT_EQ(names().size(), before.size() + 1);
            EXPECT_EQ(names().front()[0], '.');
            if (c.end == End::Left) throw std::runtime_error("the stage failed");
            out.close();
        } catch (const std::runtime_error&) {
        }
        std::vector<std::string> expected = before;  // and no temporary file
        if (c.end == End::Closed && !c.olderThere) expected.push_back(c.file);
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(std::filesystem::is_symlink(path), c.link);
        if (c.end == End::Closed) {
            EXPECT_EQ(ReadBytes(path), product);
        } else if (c.olderThere) {
            EXPECT_EQ(ReadBytes(path), older);
        }
    }
}

TEST(RecordLoop, AStopEndsTheLoopAtTheNextRecord) {
    ScratchDir dir;
    WriteBytes("in.rec", RandomBytes(10 * 16, 5));
    PlainHost host;
    int records = 0;
    host.onPump = [&] { host.stop = records == 3; };
    StageFile in;
    ASSERT_TRUE(in.openRead("in.rec"));
    EXPECT_THROW(ForEachRecord(host, in, 16, [&](const uint8_t*) { return ++records > 0; }),
                 RunStopped);
    EXPECT_EQ(records, 3);
}

TEST(RecordLoop, EveryWholeRecordInOrderAcrossReadBlocks) {
    // Records are read a megabyte or so at a time: lengths that do not divide it, files that
    // end on, just past and just before a block's end, a last partial record dropped.
    const size_t kMiB = size_t{1} << 20;
    const struct {
        size_t length, bytes;
    } cases[] = {
        {892, 3 * kMiB + 100},              // ends in a partial record
        {892, (kMiB / 892) * 892},          // exactly one block
        {892, (kMiB / 892) * 892 + 892},    // one record past it
        {26050, 40 * 26050 + 26049},        // long records, one byte short of another
        {1 << 21, 2 * (1 << 21)},           // a record longer than the block
        {16, 15},                           // not one whole record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " " << c.bytes);
        ScratchDir dir;
        const std::vector<uint8_t> bytes = RandomBytes(c.bytes, 7);
        WriteBytes("in.rec", bytes);
        PlainHost host;
        StageFile in;
        ASSERT_TRUE(in.openRead("in.rec"));
        size_t seen = 0;
        bool same = true;
        const int64_t count = ForEachRecord(host, in, c.length, [&](const uint8_t* r) {
            same = same && std::equal(r, r + c.length, bytes.begin() + seen * c.length);
            ++seen;
            return seen % 2 == 1;  // every other record counts
        });
        EXPECT_TRUE(same);
        EXPECT_EQ(seen, c.bytes / c.length);
        EXPECT_EQ(count, static_cast<int64_t>((c.bytes / c.length + 1) / 2));
    }
}

TEST(CaptureLock, ACaptureHeldByTheRecorderCannotBeOpened) {
    using StageFn = void (*)(StageHost&, RunValues&);
    const struct {
        const char* name;
        StageFn stage;
        const char* output;
        const char* startLine;
    } stages[] = {
        {"DetectAsmFrames", DetectAsmFrames, "cadu.pds", "Starting ASM detection..."},
        {"DecodeManchester", DecodeManchester, "cvcdu.man", "Starting Manchester decoding..."},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.name);
        ScratchDir dir;
        const std::string capture = dir.file("MN2_2019-07-15_123456.bin");
        WriteBytes(capture, RandomBytes(8192, 9));
        // The recorder's lock: exclusive, on its own open file.
        const int recorder = ::open(capture.c_str(), O_RDWR);
        ASSERT_GE(recorder, 0);
        ASSERT_EQ(::flock(recorder, LOCK_EX), 0);

        PlainHost host;
        host.s.AsmIn1Edit = capture;
        RunValues values;
        try {
            s.stage(host, values);
            ADD_FAILURE() << "no open failure";
        } catch (const OpenFailed& e) {
            EXPECT_EQ(std::string(e.what()), capture + ": locked by another program (still being recorded?)");
        }
        EXPECT_EQ(host.lines, std::vector<std::string>{kOpenInputFailed});
        EXPECT_FALSE(Exists(s.output));
        EXPECT_EQ(values.InputFileSize, 0);

        // Once the recording has ended the same capture is read.
        ::close(recorder);
        host.lines.clear();
        s.stage(host, values);
        ASSERT_FALSE(host.lines.empty());
        EXPECT_EQ(host.lines[0], s.startLine);
        EXPECT_EQ(values.InputFileSize, 8192);
    }
}

// Every stage, whatever file it cannot open, logs the conventions' line and ends the run
// with the path and the reason: nothing created, no count or bar touched, the product's
// record count kept.
TEST(OpenFailures, EveryStageEndsTheRunWithThePathAndTheReason) {
    using StageFn = void (*)(StageHost&, RunValues&);
    const struct {
        const char* name;
        StageFn stage;
        const char* capture;  // AsmIn1Edit
        const char* input;    // nullptr: the capture is the input
        const char* output;
        int64_t sizeAfter;    // InputFileSize, 2041 before
    } stages[] = {
        {"DecodeManchester", DecodeManchester, "MN2_2019-07-15_123456.bin", nullptr, "cvcdu.man", 2041},
        {"DetectAsmFrames", DetectAsmFrames, "MetopA_2019-07-15_123456.bin", nullptr, "cadu.pds", 2041},
        {"PrepareCvcdus", PrepareCvcdus, "MetopA_2019-07-15_123456.bin", "cadu.pds", "cvcdu.rs", 2041},
        {"SelectVcdus", SelectVcdus, "MetopA_2019-07-15_123456.bin", "cvcdu.rs", "vcdu_x.vcd", 2041},
        {"CheckMpdus", CheckMpdus, "MetopA_2019-07-15_123456.bin", "vcdu_x.vcd", "mpdu_x.mpd", 2041},
        {"CutMpdus", CutMpdus, "FY3A_2019-07-15_123456.bin", "vcdu_x.vcd", "mpdu_x.mpd", 2041},
        {"BuildApidPackets", BuildApidPackets, "MetopA_2019-07-15_123456.bin", "mpdu_x.mpd", "APID.pkt", 2041},
        {"WriteHptFile", WriteHptFile, "MetopA_2019-07-15_123456.bin", "APID.pkt", "2019-07-15_1234_M02.hpt", 2041},
        {"AlignFy3Lines", AlignFy3Lines, "FY3A_2019-07-15_123456.bin", "mpdu_x.mpd", "FY3x_.fy3", 2041},
        {"WriteC10File", WriteC10File, "FY3A_2019-07-15_123456.bin", "FY3x_.fy3", "FY3A_2019-07-15_1234.C10", 2041},
        // Halved before anything is opened: the search measured the Manchester-coded size.
        {"DemultiplexMsuMr", DemultiplexMsuMr, "MN2_2019-07-15_123456.bin", "cadu.pds", "MSU-MR.dmx", 1020},
        {"AlignMn2Lines", AlignMn2Lines, "MN2_2019-07-15_123456.bin", "MSU-MR.dmx", "MN2_.mnx", 2041},
        {"WriteDatFile", WriteDatFile, "MN2_2019-07-15_123456.bin", "MN2_.mnx", "2019-07-15_1234_MN2.dat", 2041},
    };
    enum class Fault { MissingInput, FolderInput, FolderOutput };
    for (const auto& s : stages) {
        for (const Fault fault : {Fault::MissingInput, Fault::FolderInput, Fault::FolderOutput}) {
            SCOPED_TRACE(::testing::Message() << s.name << " " << static_cast<int>(fault));
            ScratchDir dir;
            const std::string input = dir.file(s.input ? s.input : s.capture);
            const std::string output = dir.file(s.output);
            if (fault == Fault::FolderInput) std::filesystem::create_directory(input);
            if (fault == Fault::FolderOutput) {
                WriteBytes(input, {});
                std::filesystem::create_directory(output);
            }
            PlainHost host;
            host.s.AsmIn1Edit = dir.file(s.capture);
            host.progress = 5;
            host.progressMax = 77;
            RunValues values;
            values.InputFileSize = 2041;
            values.ProductRecordCount = 42;
            values.DatHeaderPending = true;
            std::string raised = "nothing raised";
            try {
                s.stage(host, values);
            } catch (const OpenFailed& e) {
                raised = e.what();
            }
            switch (fault) {
                case Fault::MissingInput:
                    EXPECT_EQ(raised, input + ": No such file or directory");
                    EXPECT_EQ(host.lines, std::vector<std::string>{kOpenInputFailed});
                    EXPECT_FALSE(Exists(output));
                    break;
                case Fault::FolderInput:
                    EXPECT_EQ(raised, input + ": Is a directory");
                    EXPECT_EQ(host.lines, std::vector<std::string>{kOpenInputFailed});
                    EXPECT_FALSE(Exists(output));
                    break;
                case Fault::FolderOutput:
                    EXPECT_EQ(raised, output + ": Is a directory");
                    EXPECT_EQ(host.lines, std::vector<std::string>{kOpenOutputFailed});
                    break;
            }
            EXPECT_EQ(host.progress, 5);
            EXPECT_EQ(host.progressMax, 77);
            EXPECT_EQ(host.label1, "File size -------- bytes");
            EXPECT_EQ(values.ProductRecordCount, 42);
            // A capture that opens is measured before the output is opened.
            if (fault != Fault::FolderOutput || s.input) {
                EXPECT_EQ(values.InputFileSize, s.sizeAfter);
            }
        }
    }
}

namespace {

// Interrupts this thread with SIGUSR1 every 2 ms while it lives, through a handler that
// does nothing and does not restart the call: how a termination signal reaches a stage
// that waits in an open or a read.
class Interrupter {
public:
    Interrupter() : target_(::pthread_self()) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGUSR1, &sa, &old_);
        thread_ = std::thread([this] {
            while (!done_) {
                ::pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Interrupter() {
        done_ = true;
        thread_.join();
        ::sigaction(SIGUSR1, &old_, nullptr);
        platform::ClearStopSignalForTesting();
    }

private:
    pthread_t target_;
    struct sigaction old_ {};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// A FIFO stands for the capture that never comes or the mount that stalls: the open and
// the reads wait. A signal that asked for a stop ends them; any other is no reason to
// lose a byte.
TEST(InterruptedCalls, AStopEndsAWaitingOpenOrReadAndAnyOtherSignalIsRetried) {
    enum class End { Whole, StopInOpen, StopInRead, StopInWrite };
    const End ends[] = {End::Whole, End::StopInOpen, End::StopInRead, End::StopInWrite};
    const std::vector<uint8_t> bytes = RandomBytes(4096, 13);
    for (const End end : ends) {
        SCOPED_TRACE(static_cast<int>(end));
        ScratchDir dir;
        const std::string fifo = dir.file("MetopA_fifo.bin");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<bool> mainDone{false};
        // The other end of the FIFO.
        std::thread peer([&] {
            // A reader that gave up makes the writes fail here, not end the tests.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (end == End::StopInOpen) {
                Sleep(20);
                platform::NoteStopSignal();
                return;
            }
            if (end == End::StopInWrite) {
                const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // and never reads
                while (!mainDone) Sleep(1);
                ::close(fd);
                return;
            }
            Sleep(20);  // the reader waits in its open meanwhile
            int fd;
            while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && !mainDone) Sleep(1);
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0);  // the writes wait for room
            if (end == End::StopInRead) {
                [[maybe_unused]] auto n = ::write(fd, bytes.data(), 100);
                Sleep(20);
                platform::NoteStopSignal();
                while (!mainDone) Sleep(1);
            } else {
                for (size_t at = 0; at < bytes.size(); at += 256) {  // the reads wait between pieces
                    [[maybe_unused]] auto n = ::write(fd, bytes.data() + at, 256);
                    Sleep(3);
                }
            }
            ::close(fd);
        });
        try {
            const Interrupter interrupter;
            StageFile file;
            std::vector<uint8_t> got(bytes.size() + 1);
            switch (end) {
                case End::Whole:
                    if (!file.openRead(fifo)) {
                        ADD_FAILURE() << "not opened";
                        break;
                    }
                    EXPECT_EQ(file.read(got.data(), bytes.size()), bytes.size());
                    EXPECT_EQ(file.read(got.data() + bytes.size(), 1), 0u);
                    got.pop_back();
                    EXPECT_EQ(got, bytes);
                    break;
                case End::StopInOpen:
                    EXPECT_THROW(file.openRead(fifo), RunStopped);
                    break;
                case End::StopInRead:
                    if (!file.openRead(fifo)) {
                        ADD_FAILURE() << "not opened";
                        break;
                    }
                    EXPECT_THROW(file.read(got.data(), bytes.size()), RunStopped);
                    break;
                case End::StopInWrite: {
                    if (!file.openWrite(fifo)) {
                        ADD_FAILURE() << "not opened";
                        break;
                    }
                    platform::NoteStopSignal();
                    const std::vector<uint8_t> block(size_t{1} << 20, 0x5A);
                    EXPECT_THROW(file.write(block.data(), block.size()), RunStopped);
                    EXPECT_FALSE(file.isOpen());
                    break;
                }
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        mainDone = true;
        peer.join();
    }
}
