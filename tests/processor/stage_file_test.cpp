// The stage-file convention under failure: writes and closes that fail, a run asked to
// stop, and a capture another program holds locked.
#include "processor/core/stage_file.h"

#include "processor/core/asm_search.h"
#include "processor/core/meteor_stages.h"
#include "processor/core/plain_host.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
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

}  // namespace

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
        s.stage(host, values);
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
