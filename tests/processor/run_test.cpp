/*
 * Drives ProcessingRun, mostly with small fake stages in a scratch folder, and checks the result
 * it returns, the lines and error texts the host receives, which stages ran and which files are
 * left. The capture's path picks a family, the family picks its stages out of a Chains value, and
 * those stages share one StageHost and one RunValues. The fakes report through the globals calls
 * and seen, so calls has to be emptied before a run whose stages are to be compared. Stages that
 * fail or are stopped show that an error inside a stage ends the run there, without later stages
 * or the deletion step. The last tests cover which inputs are refused, when a product takes its
 * name, and the lock on the working folder.
 */
#include "processor/core/run.h"

#include "platform/convert.h"
#include "platform/paths.h"
#include "processor/core/dat_writer.h"
#include "processor/core/hpt_writer.h"
#include "processor/core/plain_host.h"
#include "processor/core/stage_file.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace corvana;

TEST(FamilyRecognition, FirstPrefixOfTheTableInTheWholePath) {
    // The row is the position of the matched prefix in the table, and -1 goes with Family::None.
    // "/FY3B_old/MetopA_2019.bin" holds the prefixes of rows 4 and 0, and row 0 wins although the
    // other stands earlier in the path.
    const struct { const char* path; Family family; int row; } cases[] = {
        {"/home/op/RAW/cadu.bin", Family::None, -1},
        {"/x/MetopA_2019-07-15_123456.bin", Family::Metop, 0},
        {"/x/MetopB_2019-07-15_123456.bin", Family::Metop, 1},
        {"/x/MetopC_2019-07-15_123456.bin", Family::Metop, 2},
        {"/x/FY3A_2019-07-15_123456.bin", Family::Fy3, 3},
        {"/x/FY3B_2019-07-15_123456.bin", Family::Fy3, 4},
        {"/x/FY3C_2019-07-15_123456.bin", Family::Fy3, 5},
        {"/x/MN2_2019-07-15_123456.bin", Family::Meteor, 6},
        {"/x/MN22_2019-07-15_123456.bin", Family::Meteor, 7},   // "MN22_" does not contain "MN2_"
        {"/x/metopa_2019-07-15_123456.bin", Family::None, -1},  // case-sensitive
        {"/FY3B_old/MetopA_2019.bin", Family::Metop, 0},        // table order, not path order
        {"/MetopB_x/FY3A_2019.bin", Family::Metop, 1},
        {"*.bin", Family::None, -1},
    };
    for (const auto& c : cases) {
        const FamilyMatch m = RecogniseFamily(c.path);
        EXPECT_EQ(m.family, c.family) << c.path;
        EXPECT_EQ(m.row, c.row) << c.path;
    }
}

// This test has no scratch folder, so the refusal must come before a stage or the deletion step
// can touch the current one. Expecting exactly one line also rules out the deletion step, which
// logs lines of its own.
TEST(ProcessingRun, RefusesAPathWithoutPrefix) {
    PlainHost host;
    host.s.AsmIn1Edit = "/home/op/RAW/cadu.bin";
    RunValues values;
    EXPECT_EQ(ProcessingRun(host, values), RunEnd::Refused);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "This is not Metopx_ or FY3x_ or MN2_ or MN22_ files !");
}

namespace {

// Fake stages that record the order they ran in and what the run values were then.
std::vector<std::string> calls;
// A copy taken by the latest Record stage, so after a run it shows what the last of them saw.
// Flags that the run resets at its end can be checked only here. SetUp does not reset it.
RunValues seen;

// The name is a template argument, so Record<kA> and Record<kB> are separate plain functions that
// fit a Stage without carrying any state.
template <const char* Name>
void Record(StageHost&, RunValues& v) {
    calls.emplace_back(Name);
    seen = v;
}
// These have to be named arrays: a string literal cannot be a template argument.
constexpr char kA[] = "A", kB[] = "B", kMan[] = "Manchester", kW[] = "Writer";

// Logs a line before the failing conversion, so a test can tell that output from before the error
// is kept.
void Convert(StageHost& host, RunValues&) {
    calls.emplace_back("Convert");
    host.log("start line");
    platform::StrToInt("x9");
}

// A fresh current directory per test: the run deletes by name there.
class RunInTempDir : public ::testing::Test {
protected:
    // The list is a global that outlives a test, so it would otherwise start with the stages of
    // the test before.
    void SetUp() override { calls.clear(); }
    static void touch(const char* name) { corvana::testing::WriteBytes(name, {'x'}); }
    static bool exists(const char* name) { return corvana::testing::Exists(name); }

    corvana::testing::ScratchDir dir_;
};

// The order is the MetOp stages, the FY3 stages, the Manchester stage, the Meteor stages and the
// writer. MetOp runs A then B and FY3 runs B then A, so the recorded order alone tells which chain
// was picked.
const Chains kFake{{Record<kA>, Record<kB>}, {Record<kB>, Record<kA>}, Record<kMan>, {Record<kA>}, Record<kW>};

}  // namespace

TEST_F(RunInTempDir, RunValuesPerFamily) {
    const struct {
        const char* path;
        std::vector<std::string> order;
        bool metopFamily, a, b, c;
        int fy3;
    } cases[] = {
        {"MetopA_1.bin", {"A", "B"}, true, true, false, false, 0},
        {"MetopB_1.bin", {"A", "B"}, true, false, true, false, 0},
        {"MetopC_1.bin", {"A", "B"}, true, false, false, true, 0},
        {"FY3A_1.bin", {"B", "A"}, false, false, false, true, 0},  // MetOp flags left as they were
        {"FY3C_1.bin", {"B", "A"}, false, false, false, true, 2},
    };
    // One host and one RunValues serve all the cases on purpose: the FY3 rows expect MetopCRun
    // still true from the MetopC row before them. Reordering the cases changes the expected flags.
    PlainHost host;
    RunValues values;
    for (const auto& c : cases) {
        // SetUp empties the list only once per test, so a loop over several runs has to do it for
        // each run.
        calls.clear();
        // No file of this name is created: with fake stages the run completes without its capture,
        // since opening it is left to the stages.
        host.s.AsmIn1Edit = c.path;
        EXPECT_EQ(ProcessingRun(host, values, kFake), RunEnd::Completed) << c.path;
        EXPECT_EQ(calls, c.order) << c.path;
        EXPECT_EQ(seen.MetopFamilyRun, c.metopFamily) << c.path;
        EXPECT_EQ(values.MetopARun, c.a) << c.path;
        EXPECT_EQ(values.MetopBRun, c.b) << c.path;
        EXPECT_EQ(values.MetopCRun, c.c) << c.path;
        // The index counts from the first FY3 row of the prefix table: FY3A is row 3 and gives 0,
        // FY3C is row 5 and gives 2. The MetOp rows see 0 because no FY3 run has come before them.
        EXPECT_EQ(values.Fy3Index, c.fy3) << c.path;
    }
}

TEST_F(RunInTempDir, MeteorRunClearsFrameOptionsAndFollowsManchesterBox) {
    PlainHost host;
    RunValues values;
    // Switched on beforehand so that the check after the run proves the run itself cleared it in
    // the host's settings.
    host.s.PNdecoding = true;
    host.s.AsmIn1Edit = "/raw/MN22_2021-03-01_081500.bin";
    ASSERT_EQ(ProcessingRun(host, values, kFake), RunEnd::Completed);
    EXPECT_EQ(calls, (std::vector<std::string>{"Manchester", "A", "Writer"}));
    EXPECT_TRUE(seen.MeteorRun);          // as the writer saw them
    EXPECT_TRUE(seen.MeteorN22);
    EXPECT_TRUE(seen.DatHeaderPending);
    EXPECT_TRUE(seen.ManchesterUsed);
    EXPECT_FALSE(values.MeteorRun);       // and after the run
    EXPECT_FALSE(values.MeteorN22);
    EXPECT_FALSE(host.s.PNdecoding);
    EXPECT_FALSE(host.s.RSolomon);

    // The second run reuses the same RunValues, so the values checked below must be set anew by
    // the run: MeteorN22 and ManchesterUsed were both true during the first one.
    calls.clear();
    host.s.Manchester_box = false;
    host.s.AsmIn1Edit = "MN2_x.bin";
    ASSERT_EQ(ProcessingRun(host, values, kFake), RunEnd::Completed);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "Writer"}));
    EXPECT_FALSE(seen.MeteorN22);
    EXPECT_FALSE(values.ManchesterUsed);
}

TEST_F(RunInTempDir, DeletesTheFamilysIntermediateFilesOnly) {
    // Holds the intermediate files of all three families together, plus one capture, so that
    // deleting too much shows up as clearly as deleting too little.
    const char* all[] = {"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt", "FY3x_.fy3",
                         "cvcdu.man", "MSU-MR.dmx", "MN2_.mnx", "MetopA_in.bin"};
    const struct {
        const char* path;
        bool manchester;
        std::vector<std::string> kept;
    } cases[] = {
        {"MetopA_in.bin", true, {"FY3x_.fy3", "cvcdu.man", "MSU-MR.dmx", "MN2_.mnx", "MetopA_in.bin"}},
        {"FY3B_in.bin", true, {"APID.pkt", "cvcdu.man", "MSU-MR.dmx", "MN2_.mnx", "MetopA_in.bin"}},
        {"MN2_in.bin", true, {"cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt", "FY3x_.fy3", "MetopA_in.bin"}},
        {"MN2_in.bin", false,
         {"cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt", "FY3x_.fy3", "cvcdu.man", "MetopA_in.bin"}},
    };
    for (const auto& c : cases) {
        // The case before has deleted some of these, so the full set is made again for each run.
        for (const char* f : all) touch(f);
        PlainHost host;
        host.s.AsmIn1Edit = c.path;
        host.s.Manchester_box = c.manchester;
        RunValues values;
        // Chains{} has no stages and null Manchester and writer entries. The run must skip those
        // and still reach the deletion step, even for a Meteor capture with the box on.
        ASSERT_EQ(ProcessingRun(host, values, Chains{}), RunEnd::Completed);
        std::vector<std::string> kept;
        // Survivors are gathered in the order of all, and the vectors are compared in order, so
        // each expected list must follow that order too.
        for (const char* f : all)
            if (exists(f)) kept.emplace_back(f);
        EXPECT_EQ(kept, c.kept) << c.path;
        EXPECT_EQ(host.lines, (std::vector<std::string>{"", "Delete intermediate files...  OK!"})) << c.path;
    }
}

TEST_F(RunInTempDir, NoDeletionWithoutDFiles) {
    touch("cadu.pds");
    PlainHost host;
    host.s.AsmIn1Edit = "MetopA_in.bin";
    host.s.DFiles = false;
    RunValues values;
    ASSERT_EQ(ProcessingRun(host, values, Chains{}), RunEnd::Completed);
    EXPECT_TRUE(exists("cadu.pds"));
    // The blank line that comes before the deletion message belongs to that step as well, so
    // nothing at all is logged here.
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(RunInTempDir, ConversionErrorEndsTheRunAtItsStage) {
    touch("cadu.pds");
    PlainHost host;
    host.s.AsmIn1Edit = "MetopA_in.bin";
    RunValues values;
    // The failing stage stands between two recording ones: A proves that the chain started, and
    // the absence of B proves that the error ended it.
    const Chains chains{{Record<kA>, Convert, Record<kB>}, {}, nullptr, {}, nullptr};
    EXPECT_EQ(ProcessingRun(host, values, chains), RunEnd::ConversionError);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "Convert"}));
    // The error text goes to the host's exceptions and not to its lines, unlike a failed write or
    // read, which is reported in both.
    EXPECT_EQ(host.exceptions, std::vector<std::string>{"'x9' is not a valid integer value"});
    EXPECT_EQ(host.lines, std::vector<std::string>{"start line"});  // no deletion lines
    EXPECT_TRUE(exists("cadu.pds"));
}

namespace {

// Writes a record to "cvcdu.rs" through the stage-file convention.
void WriteRs(StageHost&, RunValues&) {
    calls.emplace_back("WriteRs");
    StageFile out;
    // An ASSERT in a helper returns from that helper only. The run would go on to the next stage,
    // and the test would then fail on the recorded calls as well.
    ASSERT_TRUE(out.openWrite(StagePath("cvcdu.rs")));
    const uint8_t record[16] = {};
    // In the test below "cvcdu.rs" is a link to /dev/full, where writing fails with "No space left
    // on device". The test does not depend on whether the error surfaces here or at close.
    out.write(record, sizeof record);
    out.close();
}

// Reads an input that opens but cannot be read: nothing is mapped at offset 0 of the
// process's memory.
void ReadUnreadable(StageHost&, RunValues&) {
    calls.emplace_back("ReadUnreadable");
    std::filesystem::create_symlink("/proc/self/mem", "unreadable");
    StageFile in;
    ASSERT_TRUE(in.openRead(StagePath("unreadable")));
    uint8_t record[16];
    in.read(record, sizeof record);
    // Reached only if read() returns after the error. The test expects this entry to be missing,
    // so a failed read has to leave the stage by itself.
    calls.emplace_back("read on");
}

// Opens its files by the conventions; its input is missing.
void OpenMissing(StageHost& host, RunValues&) {
    calls.emplace_back("OpenMissing");
    StageFile in, out;
    // The output named here is the test's link to /dev/full. The test finds the link still there
    // afterwards, so a missing input must not cost the output file.
    OpenStageFiles(host, StagePath("missing.in"), in, StagePath("cvcdu.rs"), out);
    calls.emplace_back("opened");
}

// Pumps record after record; the host is asked to stop at the third.
void Pumping(StageHost& host, RunValues&) {
    calls.emplace_back("Pumping");
    for (int record = 1; record < 1000; ++record) {
        // True for record 3 only. If pump() returned despite the request, the flag would drop
        // again at record 4, the loop would run out at 999 and "not stopped" would be recorded.
        static_cast<PlainHost&>(host).stop = record == 3;
        host.pump();
    }
    calls.emplace_back("not stopped");
}

}  // namespace

TEST_F(RunInTempDir, AFailedWriteOrReadOrAStopEndsTheRunAtItsStage) {
    const std::string full = "Write to file failed! " + StagePath("cvcdu.rs") + ": No space left on device";
    const std::string unread = "Read from file failed! " + StagePath("unreadable") + ": Input/output error";
    // A failed write or read is told to the user twice, as a line and as an exception text. A
    // failed open and a stop give lines only.
    const struct {
        const char* name;
        Stage stage;
        const char* call;
        RunEnd end;
        std::vector<std::string> lines;
        std::vector<std::string> boxes;
    } cases[] = {
        {"full disk", WriteRs, "WriteRs", RunEnd::WriteError, {full}, {full}},
        {"failed read", ReadUnreadable, "ReadUnreadable", RunEnd::ReadError, {unread}, {unread}},
        {"open failure", OpenMissing, "OpenMissing", RunEnd::OpenError,
         {"Open input file failed!", StagePath("missing.in") + ": No such file or directory"}, {}},
        {"stop", Pumping, "Pumping", RunEnd::Stopped, {"Processing run stopped!"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        touch("cadu.pds");
        // create_symlink fails on a name that exists, and most cases leave the link behind.
        // remove() takes away the link itself, not its target, and accepts a name that is not
        // there.
        std::filesystem::remove("cvcdu.rs");
        std::filesystem::create_symlink("/dev/full", "cvcdu.rs");
        PlainHost host;
        host.s.AsmIn1Edit = "MetopA_in.bin";
        RunValues values;
        const Chains chains{{Record<kA>, c.stage, Record<kB>}, {}, nullptr, {}, nullptr};
        EXPECT_EQ(ProcessingRun(host, values, chains), c.end);
        EXPECT_EQ(calls, (std::vector<std::string>{"A", c.call}));
        EXPECT_EQ(host.lines, c.lines);  // no deletion lines
        EXPECT_EQ(host.exceptions, c.boxes);
        EXPECT_TRUE(exists("cadu.pds"));
        // The file whose write failed is not left as if it were whole.
        EXPECT_EQ(std::filesystem::is_symlink("cvcdu.rs"), c.end != RunEnd::WriteError);
    }
}

TEST_F(RunInTempDir, StopAskedBetweenStagesRunsNoLaterStage) {
    PlainHost host;
    host.s.AsmIn1Edit = "MN2_in.bin";
    RunValues values;
    const Chains chains{{}, {}, Record<kMan>, {Record<kA>}, Record<kW>};
    // Set before the run starts, and Record never pumps, so the run itself must look at the
    // request before its first stage. The Meteor flags must be reset on this way out too.
    host.stop = true;
    EXPECT_EQ(ProcessingRun(host, values, chains), RunEnd::Stopped);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(values.MeteorRun);
    EXPECT_FALSE(values.MeteorN22);
}

TEST_F(RunInTempDir, RefusesAnInputThatIsOneOfTheRunsOwnFiles) {
    namespace fs = std::filesystem;
    // The test is whether it is the same file, not the same name: folders in the path and hard
    // links are seen through, while equal bytes in another file do not count.
    // "MetopA_d/../cadu.pds" is taken as MetOp because of its folder, yet it is the run's own
    // "cadu.pds".
    const struct {
        const char* name;
        const char* input;       // the capture's path as given
        const char* other;       // another name of the same file, or nullptr
        bool manchester;
        const char* own;         // the file named in the refusal, nullptr: not refused
    } cases[] = {
        {"named like an intermediate", "MN2_.mnx", nullptr, true, "MN2_.mnx"},
        {"through a folder", "MetopA_d/../cadu.pds", nullptr, true, "cadu.pds"},
        {"hard link to an intermediate", "FY3A_2019-07-15_123456.bin", "FY3x_.fy3", true, "FY3x_.fy3"},
        {"hard link to the product", "MetopB_2019-07-15_123456.bin", "MetopB_2019-07-15_1234_M03.hpt", true,
         "MetopB_2019-07-15_1234_M03.hpt"},
        {"Manchester file of a run that decodes", "MN22_x.bin", "cvcdu.man", true, "cvcdu.man"},
        {"Manchester file of a run that does not", "MN22_x.bin", "cvcdu.man", false, nullptr},
        {"a copy is another file", "MetopA_x.bin", nullptr, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // The folder has to exist for "MetopA_d/../cadu.pds" to resolve when the capture is
        // written.
        fs::create_directory("MetopA_d");
        const std::vector<uint8_t> capture = corvana::testing::RandomBytes(4096, 3);
        corvana::testing::WriteBytes(c.input, capture);
        if (c.other) fs::create_hard_link(c.input, c.other);
        if (!c.own) corvana::testing::WriteBytes("cadu.pds", capture);  // same bytes, not the same file

        PlainHost host;
        host.s.AsmIn1Edit = c.input;
        host.s.Manchester_box = c.manchester;
        RunValues values;
        const RunEnd end = ProcessingRun(host, values, kFake);
        if (c.own) {
            EXPECT_EQ(end, RunEnd::Refused);
            EXPECT_EQ(host.lines, std::vector<std::string>{"Refused: the input file is '" + StagePath(c.own) +
                                                           "', which this run would overwrite or delete."});
            EXPECT_TRUE(calls.empty());
            // Opening the other name for writing would have emptied the capture through the hard
            // link, so unchanged bytes show that the refusal came first.
            EXPECT_EQ(corvana::testing::ReadBytes(c.input), capture);
        } else {
            EXPECT_EQ(end, RunEnd::Completed);
            EXPECT_FALSE(calls.empty());
        }
        // Empties the folder for the next case. Two cases in a row link "cvcdu.man", and
        // create_hard_link fails if the name is already taken.
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    }
}

namespace {

// Stages of a MetOp or Meteor-M chain that write through the conventions: "cadu.pds" ->
// "APID.pkt" -> the product under the writers' name, and end as their names say.
const std::vector<uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

// Whole writes and closes, Empty closes without writing, and Stop and Convert break off after the
// data has been written but before close().
enum class StageEnd { Whole, Stop, Convert, Empty };

template <StageEnd End>
void Write(StageHost& host, const char* input, const std::string& output) {
    StageFile in, out;
    OpenStageFiles(host, StagePath(input), in, output, out);
    // Written before the stop or the failed conversion, so those cases leave an output that
    // already holds new data and must still not replace the older product.
    if (End != StageEnd::Empty) out.write(kNew.data(), kNew.size());
    if (End == StageEnd::Stop) {
        static_cast<PlainHost&>(host).stop = true;
        host.pump();
    }
    if (End == StageEnd::Convert) platform::StrToInt("x9");
    // Only Whole and Empty get here. Stop and Convert leave the function with the output still
    // open.
    out.close();
}
template <StageEnd End>
void WriteApid(StageHost& host, RunValues&) { Write<End>(host, "cadu.pds", StagePath("APID.pkt")); }
// The path is worked out inside the stage because the run resets MeteorRun and MeteorN22 when it
// ends.
template <StageEnd End>
void WriteProduct(StageHost& host, RunValues& values) {
    const std::string& capture = host.settings().AsmIn1Edit;
    Write<End>(host, "APID.pkt",
               values.MeteorRun ? DatProductPath(capture, values.MeteorN22) : HptProductPath(capture, values));
}
// Sets the request without pumping, so this stage ends normally and the run has to notice before
// it starts the next one.
void AskStop(StageHost& host, RunValues&) { static_cast<PlainHost&>(host).stop = true; }

}  // namespace

// A product takes its name only whole: a product stage that is stopped, fails or writes
// nothing leaves whatever the name held (an older pass's product) as it was, and no file
// of its own.
TEST_F(RunInTempDir, AProductStageThatEndsEarlyLeavesTheOlderProduct) {
    using E = StageEnd;
    // Only the product is held back until it is whole. When WriteApid<E::Stop> is stopped,
    // "APID.pkt" is still expected in the folder, as an intermediate file is not protected in this
    // way. A product stage that writes no records counts as Completed, yet the older product
    // stays.
    const struct {
        const char* name;
        const char* path;  // the capture; its product is named after it
        Chains chains;
        RunEnd end;
        const std::vector<uint8_t>* product;  // what the product holds after the run
        bool apid;                            // "APID.pkt" is there after the run
    } cases[] = {
        {"whole", "MetopA_2019-07-15_123456.bin", {{WriteApid<E::Whole>, WriteProduct<E::Whole>}, {}, nullptr, {}, nullptr},
         RunEnd::Completed, &kNew, true},
        {"product stage stopped", "MetopA_2019-07-15_123456.bin",
         {{WriteApid<E::Whole>, WriteProduct<E::Stop>}, {}, nullptr, {}, nullptr}, RunEnd::Stopped, &kEarlier, true},
        {"product stage failed", "MetopA_2019-07-15_123456.bin",
         {{WriteApid<E::Whole>, WriteProduct<E::Convert>}, {}, nullptr, {}, nullptr}, RunEnd::ConversionError,
         &kEarlier, true},
        {"product without records", "MetopA_2019-07-15_123456.bin",
         {{WriteApid<E::Whole>, WriteProduct<E::Empty>}, {}, nullptr, {}, nullptr}, RunEnd::Completed, &kEarlier, true},
        {"product stage cannot open its input", "MetopA_2019-07-15_123456.bin", {{WriteProduct<E::Whole>}, {}, nullptr, {}, nullptr},
         RunEnd::OpenError, &kEarlier, false},
        {"stopped before the product stage", "MetopA_2019-07-15_123456.bin",
         {{WriteApid<E::Whole>, AskStop, WriteProduct<E::Whole>}, {}, nullptr, {}, nullptr}, RunEnd::Stopped,
         &kEarlier, true},
        {"last stage before the writer stopped", "MN2_2019-07-15_123456.bin",
         {{}, {}, nullptr, {WriteApid<E::Stop>}, WriteProduct<E::Whole>}, RunEnd::Stopped, &kEarlier, true},
        {"writer stopped", "MN2_2019-07-15_123456.bin", {{}, {}, nullptr, {WriteApid<E::Whole>}, WriteProduct<E::Stop>},
         RunEnd::Stopped, &kEarlier, true},
        {"writer", "MN2_2019-07-15_123456.bin", {{}, {}, nullptr, {WriteApid<E::Whole>}, WriteProduct<E::Whole>},
         RunEnd::Completed, &kNew, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These two names fit the two captures used in the table. A case with another capture
        // needs its own product name here, or the check would read a file the run never writes.
        const char* kProduct = RecogniseFamily(c.path).family == Family::Meteor ? "2019-07-15_1234_MN2.dat"
                                                                                : "2019-07-15_1234_M02.hpt";
        // Left over from the case before, it would give the product stage an input, and the case
        // that expects OpenError would not fail to open.
        std::filesystem::remove("APID.pkt");
        touch("cadu.pds");
        corvana::testing::WriteBytes(kProduct, kEarlier);
        PlainHost host;
        host.s.AsmIn1Edit = c.path;
        // Deletion is off so that "APID.pkt" can still be checked after the runs that complete.
        host.s.DFiles = false;
        host.s.Manchester_box = false;
        RunValues values;
        EXPECT_EQ(ProcessingRun(host, values, c.chains), c.end);
        EXPECT_EQ(corvana::testing::ReadBytes(kProduct), *c.product);
        EXPECT_EQ(exists("APID.pkt"), c.apid);
        EXPECT_TRUE(exists("cadu.pds"));
        // The iterator skips "." and "..", so a leading dot can only come from a real file, such
        // as an unfinished product left behind.
        for (const auto& entry : std::filesystem::directory_iterator("."))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();  // no temporary file
    }
}

namespace {

// 0 when the current folder's lock could be taken (and is let go again), else errno.
int ProbeFolderLock() {
    // A flock lock belongs to the open file description, not to the process. Opening the folder
    // anew therefore conflicts with a lock the run holds, even though both are in one process.
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is copied before close(), which may change it. If the folder could not be opened,
    // flock fails on the bad descriptor and the result is still not 0.
    const int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Starts at -1, which is neither "free" (0) nor an errno value, so a probe stage that never ran
// cannot pass for a result.
int lockDuringStage = -1;
void ProbeLock(StageHost&, RunValues&) { lockDuringStage = ProbeFolderLock(); }

}  // namespace

// The intermediate files have fixed names: a run holds its folder from before its first
// stage to its end, and a second run in a held folder is refused before it touches a file.
TEST_F(RunInTempDir, ARunHoldsItsFolderAndASecondRunThereIsRefused) {
    touch("cadu.pds");
    const int other = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The test plays the other run by holding the lock on its own descriptor until it closes it
    // below.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    PlainHost host;
    host.s.AsmIn1Edit = "MetopA_in.bin";
    RunValues values;
    EXPECT_EQ(ProcessingRun(host, values, kFake), RunEnd::Refused);
    EXPECT_EQ(host.lines, std::vector<std::string>{"Refused: another run is working in " + platform::CurrentDir()});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(exists("cadu.pds"));  // no deletion step
    ::close(other);

    // The same host and values are used again, so a refused run must leave nothing behind that
    // hinders the next one once the folder is free.
    host.lines.clear();
    const Chains probing{{ProbeLock}, {}, nullptr, {}, nullptr};
    EXPECT_EQ(ProcessingRun(host, values, probing), RunEnd::Completed);
    // The probe inside the stage is turned away because the run holds the lock at that moment. The
    // probe after the run succeeds while host and values still exist, so the release does not wait
    // for them.
    EXPECT_EQ(lockDuringStage, EWOULDBLOCK);
    EXPECT_EQ(ProbeFolderLock(), 0);  // let go at the end
}
