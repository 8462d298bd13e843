#include "processor/core/transfer_frames.h"

#include "platform/convert.h"
#include "processor/core/plain_host.h"
#include "processor/core/run.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace corvana;
using namespace corvana::testing;

namespace {

// Records whose bytes tell their record number and position, so a wrong cut or a
// shifted record shows.
std::vector<uint8_t> Records(size_t count, size_t length, size_t tail = 0) {
    std::vector<uint8_t> bytes(count * length + tail);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i / length) * 37 + (i % length) * 11 + 1);
    return bytes;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& in, size_t inLength, size_t first,
                         size_t outLength) {
    std::vector<uint8_t> out;
    for (size_t r = 0; (r + 1) * inLength <= in.size(); ++r)
        out.insert(out.end(), in.begin() + r * inLength + first,
                   in.begin() + r * inLength + first + outLength);
    return out;
}

// VCDUs with the given byte 1 (spacecraft bits and VCID).
std::vector<uint8_t> Vcdus(const std::vector<uint8_t>& byte1) {
    std::vector<uint8_t> bytes = Records(byte1.size(), 892);
    for (size_t i = 0; i < byte1.size(); ++i) bytes[i * 892 + 1] = byte1[i];
    return bytes;
}

struct StageRow {
    const char* name;
    Stage stage;
    const char* input;
    size_t inLength;
    const char* output;
    size_t first;
    size_t outLength;
};

const StageRow kRows[] = {
    {"PrepareCvcdus", PrepareCvcdus, "cadu.pds", 1020, "cvcdu.rs", 0, 892},
    {"CheckMpdus", CheckMpdus, "vcdu_x.vcd", 892, "mpdu_x.mpd", 6, 886},
    {"CutMpdus", CutMpdus, "vcdu_x.vcd", 892, "mpdu_x.mpd", 10, 882},
};

}  // namespace

TEST(TransferFrameStages, CutEveryWholeRecordAndDropThePartialTail) {
    for (const StageRow& row : kRows) {
        SCOPED_TRACE(row.name);
        for (size_t tail : {size_t{0}, size_t{1}, row.inLength - 1}) {
            ScratchDir dir;
            const auto in = Records(5, row.inLength, tail);
            WriteBytes(row.input, in);
            PlainHost host;
            host.progress = 77;
            RunValues values;
            row.stage(host, values);
            EXPECT_EQ(ReadBytes(row.output), Cut(in, row.inLength, row.first, row.outLength));
            EXPECT_EQ(host.progress, 0);
            EXPECT_GE(host.pumps, 5);
        }
    }
}

TEST(TransferFrameStages, LogLinesAndProgressMaximum) {
    struct Case {
        Stage stage;
        const char* input;
        size_t inLength;
        size_t records;
        const char* output;
        std::vector<std::string> lines;  // "%s" stands for the output path
        int64_t progressMax;
    };
    const std::string stars(54, '*');
    const Case cases[] = {
        {PrepareCvcdus, "cadu.pds", 1020, 3, "cvcdu.rs",
         {"CVCDU preparing...", "", "CVCDU ok!", ""}, 3},
        {CheckMpdus, "vcdu_x.vcd", 892, 2, "mpdu_x.mpd",
         {"Starting Mpdu checking...", "", "Mpdu checking done!  2 lines found.", "",
          "File '%s' contains 886 byte MPDUs.", "", stars, ""}, 2},
        {CutMpdus, "vcdu_x.vcd", 892, 70, "mpdu_x.mpd",
         {"Starting cut Mpdu 3FFF...", "", "Mpdu cuting done!  70 lines found.", "",
          "File '%s' contains 882 byte cut MPDUs.", "", stars, ""}, 2},
        {CutMpdus, "vcdu_x.vcd", 892, 34, "mpdu_x.mpd",
         {"Starting cut Mpdu 3FFF...", "", "Mpdu cuting done!  34 lines found.", "",
          "File '%s' contains 882 byte cut MPDUs.", "", stars, ""}, 0},
        {CheckMpdus, "vcdu_x.vcd", 892, 0, "mpdu_x.mpd",
         {"Starting Mpdu checking...", "", "Mpdu checking done!  0 lines found.", "",
          "File '%s' contains 886 byte MPDUs.", "", stars, ""}, 0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteBytes(c.input, Records(c.records, c.inLength));
        PlainHost host;
        RunValues values;
        c.stage(host, values);
        std::vector<std::string> expected = c.lines;
        for (auto& line : expected)
            if (auto at = line.find("%s"); at != std::string::npos)
                line.replace(at, 2, dir.file(c.output));
        EXPECT_EQ(host.lines, expected) << c.output << " " << c.records;
        EXPECT_EQ(host.progressMax, c.progressMax) << c.records;
    }
}

TEST(SelectVcdus, KeepsTheWantedChannelByItsLowSixBits) {
    struct Case {
        bool metop;
        std::string vcidText;
        bool vcid5, vcid9, vcid3;
        std::vector<size_t> kept;  // record indices of the input below
        int shownId;
    };
    // byte 1 of each input record: VCID 9 with three spacecraft-bit patterns, then 5, 3.
    const std::vector<uint8_t> byte1 = {0x49, 0x09, 0xC9, 0x05, 0x03, 0x43};
    const Case cases[] = {
        {true, "9", true, false, false, {0, 1, 2}, 9},
        {true, "5", true, false, false, {3}, 5},
        {true, "64", true, false, false, {}, 64},
        {true, "-1", true, false, false, {}, -1},
        {true, " 9", true, false, false, {0, 1, 2}, 9},   // the platform conversion takes blanks
        {false, "x", true, false, false, {3}, 5},        // FY-3 never reads VCID_Metop
        {false, "9", false, false, true, {4, 5}, 3},
        {false, "9", false, true, false, {0, 1, 2}, 9},
        {false, "9", true, false, true, {4, 5}, 3},      // last checked of the group wins
    };
    const auto in = Vcdus(byte1);
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteBytes("cvcdu.rs", in);
        PlainHost host;
        host.s.VCID_Metop = c.vcidText;
        host.s.VCID5 = c.vcid5;
        host.s.VCID9 = c.vcid9;
        host.s.VCID3 = c.vcid3;
        RunValues values;
        values.MetopFamilyRun = c.metop;
        SelectVcdus(host, values);

        std::vector<uint8_t> expected;
        for (size_t k : c.kept) expected.insert(expected.end(), in.begin() + k * 892, in.begin() + (k + 1) * 892);
        EXPECT_EQ(ReadBytes("vcdu_x.vcd"), expected) << c.vcidText;
        const std::vector<std::string> lines = {
            "Starting VCDU selection...", "",
            "Vcdu selection done!  " + std::to_string(c.kept.size()) + " lines found.", "",
            "File '" + dir.file("vcdu_x.vcd") + "' contains 892 byte VCDUs of ID = " +
                std::to_string(c.shownId) + " only.",
            "", std::string(54, '*'), ""};
        EXPECT_EQ(host.lines, lines);
        EXPECT_EQ(host.progressMax, static_cast<int64_t>(c.kept.size()));
    }
}

TEST(SelectVcdus, NonNumericVcidRaisesAfterTheStartLinesAndLeavesAnEmptyFile) {
    ScratchDir dir;
    WriteBytes("cvcdu.rs", Vcdus({0x09, 0x09}));
    PlainHost host;
    host.s.VCID_Metop = "x9";
    RunValues values;
    EXPECT_THROW(SelectVcdus(host, values), platform::EConvertError);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Starting VCDU selection...", ""}));
    ASSERT_TRUE(Exists("vcdu_x.vcd"));
    EXPECT_TRUE(ReadBytes("vcdu_x.vcd").empty());
    // The files were closed on the way out: the directory can go and the output reopen.
    EXPECT_TRUE(std::filesystem::remove("vcdu_x.vcd"));
}

TEST(SelectVcdus, ProgressCountsKeptRecordsAfterEveryRecordRead) {
    ScratchDir dir;
    WriteBytes("cvcdu.rs", Vcdus({0x05, 0x09, 0x05, 0x05, 0x09}));
    PlainHost host;
    std::vector<int64_t> seen;
    host.onPump = [&] { seen.push_back(host.progress); };
    RunValues values;
    SelectVcdus(host, values);
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 1, 1, 2}));
}

TEST(SelectVcdus, DebugLinesFollowTheCheckBoxPerKeptRecord) {
    ScratchDir dir;
    auto in = Vcdus({0x09, 0x05, 0x09, 0x09, 0x09});
    for (int i = 0; i < 16; ++i) in[i] = static_cast<uint8_t>(0xF0 + i);
    in[1] = 0x09;
    WriteBytes("cvcdu.rs", in);
    PlainHost host;
    host.s.GetVCDU = true;
    int pumps = 0;
    host.onPump = [&] { if (++pumps == 4) host.s.GetVCDU = false; };  // cleared after the 4th record
    RunValues values;
    SelectVcdus(host, values);

    std::vector<std::string> debug;
    for (const auto& line : host.lines)
        if (line.rfind("Line ", 0) == 0) debug.push_back(line);
    ASSERT_EQ(debug.size(), 3u);
    EXPECT_EQ(debug[0], "Line 0001  F0 09 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ");
    EXPECT_EQ(debug[1].substr(0, 11), "Line 0002  ");
    EXPECT_EQ(debug[2].substr(0, 11), "Line 0003  ");
    EXPECT_EQ(debug[2].size(), 11u + 16 * 3);
    EXPECT_EQ(host.lines[2], debug[0]);  // right after the start lines
}

namespace {

constexpr uint32_t kAgain = 0xFFFFFFFF;  // in a list of counts: the frame before, sent again

// VCDUs of one channel with the given frame counts; each record's other bytes tell it apart.
std::vector<uint8_t> CountedVcdus(const std::vector<uint32_t>& counts) {
    std::vector<uint8_t> bytes = Records(counts.size(), 892);
    for (size_t i = 0; i < counts.size(); ++i) {
        uint8_t* r = bytes.data() + i * 892;
        if (counts[i] == kAgain) {
            std::copy_n(r - 892, 892, r);
            continue;
        }
        r[2] = static_cast<uint8_t>(counts[i] >> 16);
        r[3] = static_cast<uint8_t>(counts[i] >> 8);
        r[4] = static_cast<uint8_t>(counts[i]);
    }
    return bytes;
}

constexpr int L = -1;      // a lost frame's record
constexpr int L4096 = -2;  // 4096 of them

// Output files beyond `bytes` fail to be written while it lives: a count that runs away
// (16 million lost records for a count that runs backwards) ends the stage at once.
class OutputLimit {
public:
    explicit OutputLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead (the program does the same)
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~OutputLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    OutputLimit(const OutputLimit&) = delete;
    OutputLimit& operator=(const OutputLimit&) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace

// The frame count shows lost frames: each gets a record in its place, zeros for FY-3 and
// for MetOp an MPDU the packet builder knows as lost. A count that repeats, runs
// backwards or jumps past 4096 frames is a break, and a count the next frame does not
// continue is not trusted: nothing is filled for them. The frames before the first
// confirmed count, and after the last, take their own counts' places; a frame sent twice
// is written once.
TEST(TransferFrameStages, LostFramesTakeTheirPlacesByTheFrameCount) {
    const uint32_t W = 0xFFFFFF, A = kAgain;
    const struct {
        const char* what;
        std::vector<uint32_t> counts;
        std::vector<int> out;  // input record, L or L4096
    } cases[] = {
        {"in sequence", {5, 6, 7, 8}, {0, 1, 2, 3}},
        {"one lost", {5, 6, 8, 9}, {0, 1, L, 2, 3}},
        {"three lost", {5, 6, 10, 11}, {0, 1, L, L, L, 2, 3}},
        {"the count wraps", {W - 1, W, 0, 1}, {0, 1, 2, 3}},
        {"lost across the wrap", {W - 1, W, 1, 2}, {0, 1, L, 2, 3}},
        {"a count repeats", {5, 6, 6, 7}, {0, 1, 2, 3}},
        {"the count runs backwards", {5, 6, 7, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {"4096 lost", {5, 6, 6 + 4097, 6 + 4098}, {0, 1, L4096, 2, 3}},
        {"a jump past 4096", {5, 6, 6 + 4098, 6 + 4099}, {0, 1, 2, 3}},
        {"lost after a break", {5, 6, 60000, 60001, 60003, 60004}, {0, 1, 2, 3, L, 4, 5}},
        {"one wrong count", {5, 6, 900, 8, 9}, {0, 1, 2, 3, 4}},
        {"a wrong count, then one lost", {5, 6, 900, 9, 10}, {0, 1, 2, L, 3, 4}},
        {"one lost before a right count that a wrong one leaves unconfirmed",
         {5, 6, 8, 900, 10, 11}, {0, 1, L, 2, 3, 4, 5}},
        {"a right count unconfirmed, then one lost", {5, 6, 7, 900, 10, 11}, {0, 1, 2, 3, L, 4, 5}},
        {"the first count wrong", {900, 5, 6, 8, 9}, {0, 1, 2, L, 3, 4}},
        {"another channel's frame between", {5, 6, 3000, 7, 8}, {0, 1, 2, 3, 4}},
        {"a count that does not run", {0, 0, 0, 0}, {0, 1, 2, 3}},
        // The channel's first frames: placed back from the first confirmed count.
        {"one lost after the first frame", {5, 7, 8, 9}, {0, L, 1, 2, 3}},
        {"lost around the first frames", {1, 3, 5, 6, 7}, {0, L, 1, L, 2, 3, 4}},
        {"the first count wrong, the second unconfirmed", {900, 3, 5, 6}, {0, 1, L, 2, 3}},
        {"4096 lost after the first frame", {5, 5 + 4097, 5 + 4098}, {0, L4096, 1, 2}},
        {"a first frame past 4096", {5, 5 + 4098, 5 + 4099}, {0, 1, 2}},
        // The last frames: nothing follows them, so their own counts place them.
        {"one lost before the last frame", {5, 6, 7, 9}, {0, 1, 2, L, 3}},
        {"lost before each of the last two", {5, 6, 8, 10}, {0, 1, L, 2, L, 3}},
        {"4096 lost before the last frame", {5, 6, 6 + 4097}, {0, 1, L4096, 2}},
        {"a last frame past 4096", {5, 6, 6 + 4098}, {0, 1, 2}},
        {"a last frame's count behind", {5, 6, 7, 3}, {0, 1, 2, 3}},
        {"a last frame's count past 4096 after one lost", {5, 6, 8, 60000}, {0, 1, L, 2, 3}},
        // A frame sent twice.
        {"a frame sent twice", {5, 6, A, 7}, {0, 1, 3}},
        {"the first frame sent twice", {5, A, 6, 7}, {0, 2, 3}},
        {"the last frame sent twice", {5, 6, 7, A}, {0, 1, 2}},
        {"a frame sent twice before a gap", {5, 6, A, 8, 9}, {0, 1, L, 3, 4}},
        {"an unconfirmed frame sent twice", {5, 6, 900, A, 8, 9}, {0, 1, 2, 4, 5}},
        {"a frame sent three times after one lost", {5, 6, 8, A, A, 9}, {0, 1, L, 2, 5}},
    };
    const std::vector<uint8_t> lostMpdu = [] {
        std::vector<uint8_t> m(886, 0);
        std::fill_n(m.begin(), 4, 0xFF);
        return m;
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> out;
        for (int k : c.out) out.insert(out.end(), k == L4096 ? 4096 : 1, k == L4096 ? L : k);
        const int64_t lost = std::count(out.begin(), out.end(), L);
        const auto in = CountedVcdus(c.counts);
        for (const StageRow& row : {kRows[1], kRows[2]}) {
            SCOPED_TRACE(row.name);
            ScratchDir dir;
            WriteBytes(row.input, in);
            PlainHost host;
            RunValues values;
            {
                const OutputLimit limit(8 << 20);  // the largest case writes 3.6 MB
                ASSERT_NO_THROW(row.stage(host, values));
            }

            std::vector<uint8_t> expected;
            for (int k : out) {
                if (k == L && row.outLength == 886)
                    expected.insert(expected.end(), lostMpdu.begin(), lostMpdu.end());
                else if (k == L)
                    expected.insert(expected.end(), 882, 0);
                else
                    expected.insert(expected.end(), in.begin() + k * 892 + row.first,
                                    in.begin() + k * 892 + row.first + row.outLength);
            }
            EXPECT_TRUE(ReadBytes(row.output) == expected);
            // "Frames lost" only when some were, before the end lines; the count is of the
            // records read.
            const std::string done = std::string(row.outLength == 886 ? "Mpdu checking" : "Mpdu cuting") +
                                     " done!  " + std::to_string(c.counts.size()) + " lines found.";
            ASSERT_GE(host.lines.size(), 3u);
            EXPECT_EQ(host.lines[2], lost ? "Frames lost: " + std::to_string(lost) : done);
            EXPECT_EQ(host.lines[lost ? 3 : 2], done);
        }
    }
}
