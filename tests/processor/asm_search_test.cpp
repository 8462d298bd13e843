// The sync-marker search: records, log, LED, tolerances, polarity, end of input, and the
// state machine step by step.
#include "processor/core/asm_search.h"

#include "processor/core/plain_host.h"
#include "processor/core/pn_table.h"
#include "processor/core/reed_solomon.h"
#include "scratch_dir.h"
#include "tools/capgen/bit_sink.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace corvana;
using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kInputName = "MetopA_2019-07-15_101500.bin";

// A bit stream of CADUs and noise, and what the search should make of each CADU.
class Stream {
public:
    explicit Stream(uint64_t seed = 1) : rng_(seed), channel_(out_) {}

    Stream& noise(size_t bytes) {
        Bytes b(bytes);
        rng_.fill(b.data(), b.size());
        channel_.putBytes(b.data(), b.size());
        return *this;
    }
    Stream& bits(int count) {
        channel_.putBits(static_cast<uint32_t>(rng_.next()), count);
        return *this;
    }
    Stream& invert(bool on) {
        channel_.setInverted(on);
        return *this;
    }
    // One CADU of the counting payload; `edit` may impair it before it is sent, and only
    // its first `keep` bytes go out (a CADU cut short by a slip of the receiver).
    Stream& cadu(bool randomise = false, const std::function<void(capgen::Cadu&)>& edit = {},
                 size_t keep = capgen::kCaduSize) {
        uint8_t vcdu[capgen::kVcduSize];
        const uint32_t n = static_cast<uint32_t>(clean_.size());
        capgen::WriteVcduHeader(vcdu, 11, 9, n);
        for (size_t k = 0; k < capgen::kVcduSize - 6; ++k) vcdu[6 + k] = capgen::CountingByte(n, k);
        capgen::Cadu c;
        capgen::BuildCadu(vcdu, {true, false}, c);
        clean_.emplace_back(c.begin() + 4, c.end());
        if (randomise) capgen::BuildCadu(vcdu, {true, true}, c);
        if (edit) edit(c);
        sent_.emplace_back(c.begin() + 4, c.end());
        channel_.putBytes(c.data(), keep);
        return *this;
    }
    Stream& cadus(int count, bool randomise = false) {
        for (int k = 0; k < count; ++k) cadu(randomise);
        return *this;
    }
    Bytes bytes() {
        channel_.finish(0);
        return out_.bytes;
    }
    capgen::Rng& rng() { return rng_; }
    const std::vector<Bytes>& clean() const { return clean_; }  // the frames as coded
    const std::vector<Bytes>& sent() const { return sent_; }    // as on the channel

private:
    capgen::Rng rng_;
    capgen::MemoryOutput out_;
    capgen::ChannelWriter channel_;
    std::vector<Bytes> clean_, sent_;
};

// Runs the stage on `input` in a scratch folder; returns "cadu.pds".
Bytes Detect(PlainHost& host, const Bytes& input, RunValues* valuesOut = nullptr, std::string* outputPath = nullptr) {
    ScratchDir dir;
    if (outputPath) *outputPath = StagePath("cadu.pds");
    WriteBytes(kInputName, input);
    host.s.AsmIn1Edit = dir.file(kInputName);
    RunValues values;
    DetectAsmFrames(host, values);
    if (valuesOut) *valuesOut = values;
    return ReadBytes("cadu.pds");
}

std::vector<Bytes> Records(const Bytes& file, size_t size = 1020) {
    EXPECT_EQ(file.size() % size, 0u);
    std::vector<Bytes> r;
    for (size_t k = 0; k + size <= file.size(); k += size) r.emplace_back(file.begin() + k, file.begin() + k + size);
    return r;
}

std::vector<Bytes> Slice(const std::vector<Bytes>& v, size_t from, size_t to) {
    return {v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(to)};
}

std::string Found(int n) { return "ASM detection done!  " + std::to_string(n) + " lines found."; }

bool HasLine(const PlainHost& h, const std::string& line) {
    return std::find(h.lines.begin(), h.lines.end(), line) != h.lines.end();
}

int CountPrefix(const PlainHost& h, const std::string& prefix) {
    return static_cast<int>(std::count_if(h.lines.begin(), h.lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

}  // namespace

// Whole streams through the stage: which CADUs come out, and the lines around them.
TEST(DetectAsmFrames, WhichCadusAreFoundAtTheEdgesOfTheInput) {
    constexpr int kAnyCount = -2;  // one "File line" line, whatever its count
    constexpr int kNoLine = -1;
    struct Case {
        const char* name;
        std::function<void(Stream&)> build;
        size_t trim;                // bytes cut off the end of the stream
        size_t frames;              // the records are the clean frames 0 .. frames-1
        int fileLineCount;          // the count in "File line %d short 0", or the two above
    };
    const Case cases[] = {
        {"40 CADUs back to back", [](Stream& s) { s.cadus(40); }, 0, 40, 39},
        {"13 leading bits: offset 5, the last CADU is whole", [](Stream& s) { s.bits(13).cadus(40); }, 0, 40, kAnyCount},
        {"exactly 3072 bytes", [](Stream& s) { s.cadus(3); }, 0, 3, 2},
        {"shorter than 3072: every whole CADU", [](Stream& s) { s.cadus(2).noise(500); }, 0, 2, kNoLine},
        {"a 1024-byte input that is one CADU", [](Stream& s) { s.cadus(1); }, 0, 1, kNoLine},
        {"a CADU one byte short is not written", [](Stream& s) { s.cadus(1); }, 1, 0, kNoLine},
        {"last CADU one byte short", [](Stream& s) { s.cadus(3).noise(3000).cadus(1); }, 1, 3, kAnyCount},
        {"marker at the last byte that can start a CADU, offset 7",
         [](Stream& s) { s.cadus(2).bits(7).cadus(1); }, 0, 3, kAnyCount},
        {"the same, its last bit missing", [](Stream& s) { s.cadus(2).bits(7).cadus(1); }, 1, 2, kAnyCount},
        // The input is read a megabyte ahead: a window moving across that buffer's end, and
        // inputs that end around it.
        {"2100 CADUs at offset 3", [](Stream& s) { s.bits(3).cadus(2100); }, 0, 2100, kAnyCount},
        {"1026 CADUs back to back", [](Stream& s) { s.cadus(1026); }, 0, 1026, 1025},
        {"1027 CADUs, the last one byte short", [](Stream& s) { s.cadus(1027); }, 1, 1026, kAnyCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        c.build(s);
        Bytes input = s.bytes();
        input.resize(input.size() - c.trim);
        PlainHost host;
        const auto records = Records(Detect(host, input));
        ASSERT_EQ(records.size(), c.frames);
        EXPECT_EQ(records, Slice(s.clean(), 0, c.frames));
        EXPECT_TRUE(HasLine(host, Found(static_cast<int>(c.frames))));
        if (c.fileLineCount >= 0)
            EXPECT_TRUE(HasLine(host, "File line " + std::to_string(c.fileLineCount) + " short 0"));
        else
            EXPECT_EQ(CountPrefix(host, "File line "), c.fileLineCount == kNoLine ? 0 : 1);
    }
}

TEST(DetectAsmFrames, LogLabelProgressAndLedOfARun) {
    Stream s;
    s.noise(3000).cadus(5);
    const Bytes input = s.bytes();
    PlainHost host;
    bool litWhileSearching = false;
    host.onPump = [&] { litWhileSearching = litWhileSearching || host.ledOn; };
    RunValues values;
    Detect(host, input, &values);
    const std::vector<std::string> expected = {
        "Starting ASM detection...",
        "File line 3 short 952",  // 8120 bytes: the fifth slide meets the end
        "",
        Found(5),
        "",
        "Uncorrectable R-S errors 0 ",
        "",
    };
    EXPECT_EQ(host.lines, expected);
    EXPECT_EQ(values.InputFileSize, static_cast<int64_t>(input.size()));
    EXPECT_EQ(host.label1, "File size " + std::to_string(input.size()) + " bytes");
    EXPECT_EQ(host.progressMax, static_cast<int64_t>(input.size() / 1024));
    EXPECT_GT(host.progressPosition, 0);
    EXPECT_TRUE(litWhileSearching);
    EXPECT_FALSE(host.ledOn) << "dark after the search";
    EXPECT_EQ(host.ledColour, LedColor::Lime) << "keeps the colour it had last";
}

TEST(DetectAsmFrames, NoMarkerGivesAnEmptyFileAndARedLed) {
    Stream s(7);
    s.noise(20000);
    PlainHost host;
    host.ledColour = LedColor::Lime;
    bool redWhileSearching = false;
    host.onPump = [&] { redWhileSearching = redWhileSearching || (host.ledOn && host.ledColour == LedColor::Red); };
    const Bytes out = Detect(host, s.bytes());
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(HasLine(host, Found(0)));
    EXPECT_TRUE(redWhileSearching);
    EXPECT_FALSE(host.ledOn);
    EXPECT_EQ(host.ledColourChanges, 1) << "the colour is set on a change only";
}

// What each record holds under the frame options, and the closing lines.
TEST(DetectAsmFrames, DeRandomisationReedSolomonAndFullCaduRecords) {
    struct Case {
        const char* name;
        bool randomise, pn, rs, full;
        int errors;       // symbol errors in every codeword
        bool badSecond;   // one codeword of the second CADU beyond repair
        size_t recordSize;
        const char* want;  // "clean", "sent" or "full"
        std::vector<std::string> tail;  // lines after the count line and its empty line
    };
    const Case cases[] = {
        {"PN on a randomised stream", true, true, false, false, 0, false, 1020, "clean",
         {"File '%s' De-Randomization successfully.", ""}},
        {"PN off keeps the randomised bytes", true, false, false, false, 0, false, 1020, "sent", {}},
        {"RS corrects 16 errors per codeword", false, false, true, false, 16, false, 1020, "clean",
         {"Uncorrectable R-S errors 0 ", ""}},
        {"RS with PN", true, true, true, false, 10, false, 1020, "clean",
         {"File '%s' De-Randomization successfully.", "", "Uncorrectable R-S errors 0 ", ""}},
        {"RS leaves a codeword beyond repair as received", false, false, true, false, 3, true, 1020, "clean*",
         {"Uncorrectable R-S errors 1 ", ""}},
        {"Full_CADU without RS", false, false, false, true, 0, false, 1024, "full",
         {"Debug full CADU output '%s' file\n"}},
        {"Full_CADU with RS stays 1020 corrected", false, false, true, true, 16, false, 1020, "clean",
         {"Debug full CADU output '%s' file\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(3);
        for (int k = 0; k < 6; ++k)
            s.cadu(c.randomise, [&](capgen::Cadu& cadu) {
                for (int lane = 0; lane < 4; ++lane) capgen::CorruptCodeword(cadu, lane, c.errors, s.rng());
                if (c.badSecond && k == 1) capgen::CorruptCodeword(cadu, 2, 40, s.rng());
            });
        PlainHost host;
        host.s.PNdecoding = c.pn;
        host.s.RSolomon = c.rs;
        host.s.Full_CADU = c.full;
        std::string path;
        const auto records = Records(Detect(host, s.bytes(), nullptr, &path), c.recordSize);
        ASSERT_EQ(records.size(), 6u);
        const std::string want = c.want;
        for (size_t k = 0; k < 6; ++k) {
            if (want == "sent") {
                EXPECT_EQ(records[k], s.sent()[k]) << k;
            } else if (want == "full") {
                const Bytes marker = {0x1A, 0xCF, 0xFC, 0x1D};
                EXPECT_EQ(Bytes(records[k].begin(), records[k].begin() + 4), marker);
                EXPECT_EQ(Bytes(records[k].begin() + 4, records[k].end()), s.sent()[k]) << k;
            } else if (want == "clean*" && k == 1) {
                for (size_t j = 0; j < 1020; ++j)
                    ASSERT_EQ(records[k][j], (j % 4 == 2 ? s.sent() : s.clean())[k][j]) << j;
            } else {
                EXPECT_EQ(records[k], s.clean()[k]) << k;
            }
        }
        const auto done = std::find(host.lines.begin(), host.lines.end(), Found(6));
        ASSERT_NE(done, host.lines.end());
        const std::vector<std::string> tail(done + 2, host.lines.end());
        std::vector<std::string> expectedTail;
        for (std::string line : c.tail) {
            if (const auto at = line.find("%s"); at != std::string::npos) line.replace(at, 2, path);
            expectedTail.push_back(line);
        }
        EXPECT_EQ(tail, expectedTail);
    }
}

// The first marker of a run must be exact; the next three may differ in up to 6 bits.
TEST(DetectAsmFrames, MarkerToleranceDuringAcquisition) {
    struct Case {
        int cadu;      // which marker of five is impaired
        int bits;      // bits flipped in it
        bool accepted;
    };
    const Case cases[] = {
        {0, 1, false}, {1, 1, true}, {1, 6, true}, {1, 7, false}, {2, 3, true},
        {2, 6, true},  {3, 6, true}, {3, 7, false}, {3, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("marker " + std::to_string(c.cadu) + " with " + std::to_string(c.bits) + " bits");
        Stream s(11);
        for (int k = 0; k < 5; ++k)
            s.cadu(false, [&](capgen::Cadu& cadu) {
                if (k == c.cadu) capgen::CorruptMarker(cadu, c.bits, s.rng());
            });
        PlainHost host;
        host.s.RSolomon = false;
        const auto records = Records(Detect(host, s.bytes()));
        std::vector<Bytes> expected = s.clean();
        if (!c.accepted) expected.erase(expected.begin() + c.cadu);
        EXPECT_EQ(records, expected);
    }
}

TEST(DetectAsmFrames, LockedSearchLosesOnlyTheCaduWithAnInvertedMarker) {
    Stream s(5);
    for (int k = 0; k < 10; ++k)
        s.cadu(false, [&](capgen::Cadu& cadu) {
            if (k == 6)
                for (int j = 0; j < 4; ++j) cadu[j] ^= 0xFF;
        });
    PlainHost host;
    const auto records = Records(Detect(host, s.bytes()));
    std::vector<Bytes> expected = s.clean();
    expected.erase(expected.begin() + 6);
    EXPECT_EQ(records, expected);
}

TEST(DetectAsmFrames, PolarityFromTheStartAndFlippedMidStream) {
    {
        SCOPED_TRACE("inverted from the start: the first CADU lies in the normal-polarity search");
        Stream s(2);
        s.invert(true).cadus(8);
        PlainHost host;
        EXPECT_EQ(Records(Detect(host, s.bytes())), Slice(s.clean(), 1, 8));
    }
    {
        SCOPED_TRACE("flipped before CADU 6: two or three lost, then inverted to the end");
        Stream s(2);
        s.cadus(6).invert(true).cadus(10);
        PlainHost host;
        const auto records = Records(Detect(host, s.bytes()));
        ASSERT_GE(records.size(), 6u + 7u);
        ASSERT_LE(records.size(), 6u + 8u);
        EXPECT_EQ(Slice(records, 0, 6), Slice(s.clean(), 0, 6));
        const size_t after = records.size() - 6;
        EXPECT_EQ(Slice(records, 6, records.size()), Slice(s.clean(), 16 - after, 16));
    }
}

// A marker accepted just after a slide begins before the window's first byte; a full CADU
// record then takes its marker bytes from the register.
TEST(DetectAsmFrames, FullCaduRecordOfAMarkerBeforeTheWindow) {
    for (int offset : {0, 3}) {
        SCOPED_TRACE(offset);
        Stream s(9);
        s.noise(1021).bits(offset).cadus(2);  // the first slide lands three bytes into it
        PlainHost host;
        host.s.RSolomon = false;
        host.s.Full_CADU = true;
        const auto records = Records(Detect(host, s.bytes()), 1024);
        ASSERT_EQ(records.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(Bytes(records[k].begin(), records[k].begin() + 4), (Bytes{0x1A, 0xCF, 0xFC, 0x1D})) << k;
            EXPECT_EQ(Bytes(records[k].begin() + 4, records[k].end()), s.sent()[k]) << k;
        }
    }
}

TEST(DetectAsmFrames, ReedSolomonTickedMidStageDecodesFromTheNextRecord) {
    Stream s(4);
    for (int k = 0; k < 4; ++k)
        s.cadu(false, [&](capgen::Cadu& cadu) {
            for (int lane = 0; lane < 4; ++lane) capgen::CorruptCodeword(cadu, lane, 5, s.rng());
        });
    PlainHost host;
    host.s.RSolomon = false;
    int pumps = 0;
    host.onPump = [&] {
        // pumped once at the start and after every record: tick it after the second
        if (++pumps == 3) host.s.RSolomon = true;
    };
    const auto out = Records(Detect(host, s.bytes()));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], s.sent()[0]);
    EXPECT_EQ(out[1], s.sent()[1]);
    EXPECT_EQ(out[2], s.clean()[2]);
    EXPECT_EQ(out[3], s.clean()[3]);
    EXPECT_TRUE(HasLine(host, "Uncorrectable R-S errors 0 "));
}

TEST(DetectAsmFrames, TheBarIsResetBeforeAnythingIsOpened) {
    PlainHost host;
    ScratchDir dir;
    host.s.AsmIn1Edit = dir.file("MetopA_missing.bin");
    host.progressPosition = 17;
    RunValues values;
    EXPECT_THROW(DetectAsmFrames(host, values), OpenFailed);
    EXPECT_EQ(host.progressPosition, 0);
}

TEST(DetectAsmFrames, ReadsTheManchesterOutputInAMeteorRunThatDecodedIt) {
    Stream s;
    s.cadus(3);
    ScratchDir dir;
    WriteBytes("cvcdu.man", s.bytes());
    PlainHost host;
    host.s.RSolomon = false;
    host.s.AsmIn1Edit = dir.file("MN2_missing.bin");
    RunValues values;
    values.MeteorRun = true;
    values.ManchesterUsed = true;
    DetectAsmFrames(host, values);
    EXPECT_EQ(Records(ReadBytes("cadu.pds")), s.clean());
    values.ManchesterUsed = false;
    host.lines.clear();
    EXPECT_THROW(DetectAsmFrames(host, values), OpenFailed);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Open input file failed!"}));
}

namespace {

// The search driven turn by turn over a stream, without an output file.
class Stepper {
public:
    Stepper(const Bytes& input, bool rs) {
        WriteBytes("stream.bin", input);
        host.s.RSolomon = rs;
        in_.openRead("stream.bin");
        search = std::make_unique<AsmSearch>(host, in_, out_);
        search->Start();
    }
    bool turn() { return search->Turn(); }
    AsmSearch& operator*() { return *search; }
    AsmSearch* operator->() { return search.get(); }

    PlainHost host;
    std::unique_ptr<AsmSearch> search;

private:
    StageFile in_, out_;
};

}  // namespace

TEST(AsmSearchStateMachine, AcquisitionLockAndOneMissedMarker) {
    ScratchDir dir;
    Stream s(21);
    for (int k = 0; k < 10; ++k)
        s.cadu(false, [&](capgen::Cadu& cadu) {
            if (k == 6)
                for (int j = 0; j < 4; ++j) cadu[j] ^= 0xFF;
            if (k == 8) capgen::CorruptMarker(cadu, 5, s.rng());
        });
    Stepper st(s.bytes(), false);

    // Acquisition: exact, then Found; the fourth consecutive match locks.
    const int32_t stateAfter[] = {SyncFound, SyncFound, SyncFound, SyncLocked, SyncLocked, SyncLocked};
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(st.turn());
        EXPECT_EQ(st->FrameCount, k + 1);
        EXPECT_EQ(st->SyncRun, k + 1);
        EXPECT_EQ(st->SyncState, stateAfter[k]) << k;
        EXPECT_EQ(st.host.ledColour, LedColor::Lime);
    }
    EXPECT_EQ(st->LockBitOffset, 0);

    // The inverted marker fails at every offset; the flywheel then holds Found around
    // the due marker until MissScore reaches 2, and the loss test takes over above 3.
    for (int b = 1; b <= 1024; ++b) {
        ASSERT_TRUE(st.turn());
        ASSERT_EQ(st->FrameCount, 6);
        ASSERT_EQ(st->BytesSinceSync, b);
        const int32_t want = b == 1024 ? SyncSearch : b >= 1019 && b <= 1021 ? SyncFound : SyncMissed;
        ASSERT_EQ(st->SyncState, want) << b;
        ASSERT_EQ(st->MissScore, b < 1020 ? 0 : b - 1019) << b;
    }
    EXPECT_EQ(st.host.ledColour, LedColor::Red);
    // The next marker, 1024 steps after the lost one, is compared in SyncSearch: exact.
    ASSERT_TRUE(st.turn());
    EXPECT_EQ(st->FrameCount, 7);
    EXPECT_EQ(st->SyncState, SyncFound);
    EXPECT_EQ(st->SyncRun, 1);
    EXPECT_EQ(st->MissScore, 0);
    // Five differing bits pass in SyncFound.
    ASSERT_TRUE(st.turn());
    EXPECT_EQ(st->FrameCount, 8);
    EXPECT_EQ(st->SyncRun, 2);
}

TEST(AsmSearchStateMachine, LossOfSignalWithAndWithoutReedSolomon) {
    ScratchDir dir;
    Stream s(8);
    s.cadus(6).noise(12 * 1024);
    const Bytes input = s.bytes();

    // Without decoding the lock keeps accepting noise at the old cadence.
    Stepper plain(input, false);
    while (plain.turn()) {
    }
    EXPECT_GT(plain->FrameCount, 7);

    // With decoding the first noise frame fails and costs the lock.
    Stepper rs(input, true);
    int64_t matchStep = 0, firstFlip = -1, secondFlip = -1;
    int32_t markAtMatch = -1;
    uint8_t mask = 0;
    while (rs.turn()) {
        if (rs->BytesSinceSync == 0 && rs->ReloadPending) {  // a match
            matchStep = rs->Steps;
            markAtMatch = rs->ResumeMark;
            continue;
        }
        const int64_t stepsSinceMatch = rs->Steps - matchStep;
        if (rs->PolarityMask != mask) {
            mask = rs->PolarityMask;
            if (firstFlip < 0) {
                firstFlip = stepsSinceMatch;
                EXPECT_TRUE(rs->InvertedTrial);
                EXPECT_EQ(rs->SearchPos, markAtMatch) << "the trial resumes at the mark's window index";
                EXPECT_FALSE(rs->SyncSeen);
            } else if (secondFlip < 0) {
                secondFlip = stepsSinceMatch;
                EXPECT_FALSE(rs->InvertedTrial);
            }
        }
    }
    EXPECT_LE(rs->FrameCount, 7);
    EXPECT_EQ(rs->UncorrectableCount, rs->FrameCount - 6);
    EXPECT_EQ(rs->SyncState, SyncSearch);
    EXPECT_EQ(firstFlip, 1027) << "three steps past 1024";
    EXPECT_EQ(secondFlip, 1027 + 1025);
    EXPECT_EQ(rs.host.ledColour, LedColor::Red);
}

TEST(AsmSearchStateMachine, LongNoiseNeitherWrapsMissScoreNorLosesTheNextMarker) {
    ScratchDir dir;
    Stream s(99);
    s.noise(8 << 20).cadus(3);
    Stepper st(s.bytes(), false);
    int64_t restartedAt = -1;
    bool checked = false;
    while (st.turn() && st->FrameCount == 0) {
        if (st->LastStepResult == 1 && restartedAt < 0) restartedAt = st->Steps;
        if (st->Steps >= 7'000'000 && !checked) {
            checked = true;
            EXPECT_GT(st->MissScore, 3);
            EXPECT_EQ(st->SyncState, SyncSearch);
        }
    }
    EXPECT_EQ(restartedAt, 614402) << "the step that finds MissBytes above 614400 restarts it";
    while (st.turn()) {
    }
    EXPECT_GE(st->FrameCount, 2) << "the CADUs after the noise are found";
}

// Runs of sync-less steps are taken in one go while searching for an exact marker; that
// must give exactly what one step per turn gives.
TEST(AsmSearchStateMachine, QuickSearchMatchesStepByStep) {
    ScratchDir dir;
    const std::function<void(Stream&)> streams[] = {
        [](Stream& s) { s.noise(9000).bits(3).cadus(5).noise(7000).cadus(4); },
        [](Stream& s) { s.invert(true).noise(3000).cadus(6).invert(false).cadus(3).noise(5000); },
        [](Stream& s) {
            s.cadus(4);
            for (int k = 0; k < 6; ++k)
                s.cadu(true, [&](capgen::Cadu& c) { capgen::CorruptMarker(c, k, s.rng()); });
            s.noise(2500).bits(5).cadus(3);
        },
        [](Stream& s) { s.noise(700000).cadus(2); },  // past the MissBytes restart
    };
    int n = 0;
    for (const auto& build : streams) {
        SCOPED_TRACE(n++);
        Stream s(31);
        build(s);
        const Bytes input = s.bytes();
        struct Trace {
            std::vector<std::array<int64_t, 4>> matches;  // steps, position, offset state at each record
            int64_t steps, frames, progress;
            int32_t state, score, missBytes, bss, mark, searchPos;
            uint8_t mask;
        };
        auto run = [&](bool quick) {
            Stepper st(input, false);
            st->quickSearch = quick;
            Trace t{};
            int64_t frames = 0;
            while (st.turn())
                if (st->FrameCount != frames) {
                    frames = st->FrameCount;
                    t.matches.push_back({st->Steps, st->windowBase() + st->SearchPos, st->SyncState, st->CaduBuffer[5]});
                }
            t.steps = st->Steps;
            t.frames = st->FrameCount;
            t.progress = st->StreamProgress;
            t.state = st->SyncState;
            t.score = st->MissScore;
            t.missBytes = st->MissBytes;
            t.bss = st->BytesSinceSync;
            t.mark = st->ResumeMark;
            t.searchPos = st->SearchPos;
            t.mask = st->PolarityMask;
            return t;
        };
        const Trace quick = run(true), slow = run(false);
        EXPECT_GT(slow.frames, 0);
        EXPECT_EQ(quick.matches, slow.matches);
        EXPECT_EQ(quick.steps, slow.steps);
        EXPECT_EQ(quick.frames, slow.frames);
        EXPECT_EQ(quick.progress, slow.progress);
        EXPECT_EQ(quick.state, slow.state);
        EXPECT_EQ(quick.score, slow.score);
        EXPECT_EQ(quick.missBytes, slow.missBytes);
        EXPECT_EQ(quick.bss, slow.bss);
        EXPECT_EQ(quick.mark, slow.mark);
        EXPECT_EQ(quick.searchPos, slow.searchPos);
        EXPECT_EQ(quick.mask, slow.mask);
    }
}

// The frame goes to the decoder cut at the marker's bit, through the polarity and the
// de-randomisation in one pass: every offset, both polarities, with and without it, on
// every decoder path this CPU has (the cut follows the decoder's instructions).
TEST(DetectAsmFrames, EveryBitOffsetAndPolarityReachesTheDecoderWhole) {
    const RsPath best = RsDecoder.ActivePath();
    struct Restore {
        RsPath path;
        ~Restore() { RsDecoder.SelectPath(path); }
    } restore{best};
    for (const RsPath path : {RsPath::Scalar, RsPath::Portable, RsPath::Avx2Gfni, RsPath::Avx512Gfni}) {
        if (!RsDecoder.SelectPath(path)) continue;
        SCOPED_TRACE(RsPathName(path));
        for (int offset = 0; offset < 8; ++offset) {
            for (const bool inverted : {false, true}) {
                for (const bool randomise : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "offset " << offset << (inverted ? " inverted" : "")
                                                      << (randomise ? " randomised" : ""));
                    Stream s(offset + 11);
                    s.invert(inverted).bits(offset);
                    for (int k = 0; k < 5; ++k)
                        s.cadu(randomise, [&](capgen::Cadu& cadu) {
                            for (int lane = 0; lane < 4; ++lane) capgen::CorruptCodeword(cadu, lane, 12, s.rng());
                        });
                    PlainHost host;
                    host.s.PNdecoding = randomise;
                    const auto records = Records(Detect(host, s.bytes()));
                    // A polarity search may spend the first CADUs; every one found is the frame sent.
                    ASSERT_GE(records.size(), 3u);
                    EXPECT_EQ(records, Slice(s.clean(), 5 - records.size(), 5));
                    EXPECT_TRUE(HasLine(host, "Uncorrectable R-S errors 0 "));
                }
            }
        }
    }
}

// A pass as the generator makes it: noise, a bit offset, inverted polarity and 16 symbol
// errors in every codeword. Every frame that comes out is the frame as sent.
TEST(DetectAsmFrames, GeneratedPassIsCorrectedFrameByFrame) {
    capgen::CaptureSpec spec;
    spec.cadus = 300;
    spec.noiseBefore = 5000;
    spec.leadBits = 13;
    spec.noiseAfter = 3000;
    spec.inverted = true;
    spec.errors = 16;
    capgen::MemoryOutput capture;
    capgen::GenerateCapture(spec, capture);

    PlainHost host;
    auto records = Records(Detect(host, capture.bytes));
    // After the pass the lock accepts noise at the old cadence until a frame fails the
    // code: one record of noise, counted as uncorrectable, may follow the last frame.
    const auto frameCount = [](const Bytes& r) { return (uint32_t{r[2]} << 16) | (uint32_t{r[3]} << 8) | r[4]; };
    size_t noise = 0;
    if (!records.empty() && frameCount(records.back()) != 299) {
        noise = 1;
        records.pop_back();
    }
    ASSERT_GE(records.size(), 298u) << "at most the first two CADUs lie in the polarity search";
    uint32_t expectedCount = 300 - static_cast<uint32_t>(records.size());
    for (const Bytes& r : records) {
        const uint32_t count = frameCount(r);
        ASSERT_EQ(count, expectedCount++);
        uint8_t vcdu[capgen::kVcduSize];
        capgen::WriteVcduHeader(vcdu, spec.spacecraftId, spec.vcid, count);
        for (size_t k = 0; k < capgen::kVcduSize - 6; ++k) vcdu[6 + k] = capgen::CountingByte(count, k);
        capgen::Cadu sent;
        capgen::BuildCadu(vcdu, {true, false}, sent);
        ASSERT_EQ(r, Bytes(sent.begin() + 4, sent.end())) << count;
    }
    EXPECT_TRUE(HasLine(host, Found(static_cast<int>(records.size() + noise))));
    EXPECT_TRUE(HasLine(host, "Uncorrectable R-S errors " + std::to_string(noise) + " "));
}

namespace {

// One CADU of a lock-threshold stream: bit errors in its marker (or the marker inverted,
// so that it fails at every offset), a codeword beyond repair, and how much of it is sent.
struct MarkerCase {
    int errors = 0;
    bool inverted = false;
    bool beyondRepair = false;
    size_t keep = capgen::kCaduSize;
};

MarkerCase Errors(int n) { return {n}; }
MarkerCase Inverted(size_t keep) { return {0, true, false, keep}; }
MarkerCase Cut(int n, size_t keep) { return {n, false, false, keep}; }
MarkerCase BeyondRepair() { return {0, false, true}; }

// The frame counts of the records, so that a test can tell which CADUs were accepted.
std::vector<uint32_t> AcceptedFrames(const std::vector<Bytes>& records, const std::vector<Bytes>& clean,
                                     const std::set<uint32_t>& damaged) {
    std::vector<uint32_t> counts;
    for (const Bytes& r : records) {
        const uint32_t n = (uint32_t{r[2]} << 16) | (uint32_t{r[3]} << 8) | r[4];
        counts.push_back(n);
        // A record cut at a wrong place shows here, not only in its count.
        if (n < clean.size() && !damaged.count(n)) {
            EXPECT_TRUE(r == clean[n]) << "frame " << n;
        }
    }
    return counts;
}

// Sends the CADUs of a lock-threshold case after `leadBits` random bits.
Stream& SendCadus(Stream& s, int leadBits, const std::vector<MarkerCase>& cadus) {
    s.bits(leadBits);
    for (const MarkerCase& m : cadus)
        s.cadu(false, [&](capgen::Cadu& cadu) {
            if (m.inverted)
                for (int j = 0; j < 4; ++j) cadu[j] ^= 0xFF;
            capgen::CorruptMarker(cadu, m.errors, s.rng());
            if (m.beyondRepair) capgen::CorruptCodeword(cadu, 1, 40, s.rng());
        }, m.keep);
    return s;
}

// Four exact markers lock the search at their bit offset, then `rest`, then two exact.
std::vector<MarkerCase> LockedThen(std::vector<MarkerCase> rest) {
    std::vector<MarkerCase> v(4, Errors(0));
    v.insert(v.end(), rest.begin(), rest.end());
    v.insert(v.end(), {Errors(0), Errors(0)});
    return v;
}

}  // namespace

// The lock thresholds, each at both sides of its bound. A marker is due 1024 bytes after
// the last one that matched; a missed CADU cut to `keep` bytes brings the next marker
// `keep` bytes after it was due, so that it is compared while a marker was missed
// (tolerance 2), inside the flywheel window (6: from 1019 bytes on, while MissScore is
// below 2, which it is up to 1021), or past it. A marker that fails is cut to its own four
// bytes or so, so that the next one still comes before a polarity trial.
TEST(AsmSearchLock, ThresholdsOfTheMarkerTolerances) {
    struct Case {
        const char* name;
        int leadBits;
        std::vector<MarkerCase> cadus;
        std::vector<uint32_t> accepted;  // frame counts of the records
    };
    const Case cases[] = {
        // Locked: 20 differing bits at the lock offset pass, 21 do not; the next marker,
        // a frame later, is then compared in the exact search.
        {"locked at offset 3, 20 bits", 3, LockedThen({Errors(20)}), {0, 1, 2, 3, 4, 5, 6}},
        {"locked at offset 3, 21 bits", 3, LockedThen({Errors(21)}), {0, 1, 2, 3, 5, 6}},
        {"locked at offset 0, 20 bits twice", 0, LockedThen({Errors(20), Errors(20)}), {0, 1, 2, 3, 4, 5, 6, 7}},
        {"locked at offset 6, 21 bits", 6, LockedThen({Errors(21)}), {0, 1, 2, 3, 5, 6}},
        // Three consecutive matches do not lock: the fourth marker is held to 6.
        {"fourth marker, 7 bits", 5, {Errors(0), Errors(0), Errors(0), Errors(7), Errors(0), Errors(0)},
         {0, 1, 2, 4, 5}},
        {"fourth marker, 6 bits; fifth 20", 5, {Errors(0), Errors(0), Errors(0), Errors(6), Errors(20), Errors(0)},
         {0, 1, 2, 3, 4, 5}},
        // A missed marker, the next one 500 bytes later: tolerance 2.
        {"missed, 2 bits", 3, LockedThen({Inverted(500), Errors(2)}), {0, 1, 2, 3, 5, 6, 7}},
        {"missed, 3 bits; the exact marker 400 bytes on is found", 3,
         LockedThen({Inverted(500), Cut(3, 400), Errors(0)}), {0, 1, 2, 3, 6, 7, 8}},
        // The flywheel window around the due marker.
        {"1018 bytes on, 6 bits: before the window", 3, LockedThen({Inverted(1018), Cut(6, 4), Errors(0)}),
         {0, 1, 2, 3, 6, 7, 8}},
        {"1018 bytes on, 2 bits", 3, LockedThen({Inverted(1018), Errors(2)}), {0, 1, 2, 3, 5, 6, 7}},
        {"1019 bytes on, 6 bits: the window's first byte", 3, LockedThen({Inverted(1019), Errors(6)}),
         {0, 1, 2, 3, 5, 6, 7}},
        {"1021 bytes on, 6 bits: the window's last byte", 3, LockedThen({Inverted(1021), Errors(6)}),
         {0, 1, 2, 3, 5, 6, 7}},
        {"1022 bytes on, 3 bits: past the window", 3, LockedThen({Inverted(1022), Cut(3, 4), Errors(0)}),
         {0, 1, 2, 3, 6, 7, 8}},
        {"1022 bytes on, 2 bits", 3, LockedThen({Inverted(1022), Errors(2)}), {0, 1, 2, 3, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(17);
        PlainHost host;
        const auto records = Records(Detect(host, SendCadus(s, c.leadBits, c.cadus).bytes()));
        EXPECT_EQ(AcceptedFrames(records, s.clean(), {}), c.accepted);
    }
}

// An uncorrectable frame costs the lock and restarts the run of matches: the three markers
// after it are held to 6 differing bits (the third of them locks again), the fourth may
// have 20. A marker that fails is cut to its own four bytes, so that the exact one behind
// it is compared at once rather than after a frame of random bytes under tolerance 6.
TEST(AsmSearchLock, UncorrectableFrameRestartsTheSyncRun) {
    struct Case {
        const char* name;
        std::vector<MarkerCase> after;   // behind the frame beyond repair
        std::vector<uint32_t> accepted;  // among CADUs 5 (the bad one) on
    };
    const Case cases[] = {
        {"1 to 6 bits, then 20", {Errors(6), Errors(1), Errors(5), Errors(20), Errors(3)}, {5, 6, 7, 8, 9, 10}},
        {"2, 4, 6, then 21", {Errors(2), Errors(4), Errors(6), Cut(21, 4), Errors(0)}, {5, 6, 7, 8, 10}},
        {"7 right after: no longer locked", {Cut(7, 4), Errors(0), Errors(0)}, {5, 7, 8}},
        {"6, then 7: the run restarted", {Errors(6), Cut(7, 4), Errors(0)}, {5, 6, 8}},
        {"1, 3, then 7: not yet locked", {Errors(1), Errors(3), Cut(7, 4), Errors(0)}, {5, 6, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MarkerCase> cadus(5, Errors(0));  // locked by the fourth, still by the fifth
        cadus.push_back(BeyondRepair());
        cadus.insert(cadus.end(), c.after.begin(), c.after.end());
        Stream s(23);
        PlainHost host;
        host.s.RSolomon = true;
        const auto records = Records(Detect(host, SendCadus(s, 2, cadus).bytes()));
        std::vector<uint32_t> expected = {0, 1, 2, 3, 4};
        expected.insert(expected.end(), c.accepted.begin(), c.accepted.end());
        EXPECT_EQ(AcceptedFrames(records, s.clean(), {5}), expected);
        EXPECT_TRUE(HasLine(host, "Uncorrectable R-S errors 1 "));
    }
}

// The flywheel rule by itself. In a run BytesSinceSync and MissScore grow together after a
// match, so that past 1021 MissScore is 2 or more anyway and the window's upper bound
// shows only on a state set by hand.
TEST(AsmSearchStateMachine, FlywheelWindowBounds) {
    struct Case {
        int32_t bytesSinceSync;  // after the step
        int32_t missScore;
        int32_t before, after;
    };
    const Case cases[] = {
        {1018, 0, SyncMissed, SyncMissed}, {1019, 0, SyncMissed, SyncFound}, {1029, 0, SyncMissed, SyncFound},
        {1030, 0, SyncMissed, SyncMissed}, {1025, 1, SyncMissed, SyncFound}, {1020, 2, SyncMissed, SyncMissed},
        {1018, 0, SyncFound, SyncMissed},  {1029, 0, SyncFound, SyncFound},  {1030, 0, SyncFound, SyncMissed},
        {1024, 2, SyncLocked, SyncMissed}, {1024, 1, SyncLocked, SyncLocked},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytesSinceSync) + " bytes, MissScore " + std::to_string(c.missScore));
        Stepper st(Bytes(4096, 0x00), false);  // zeros differ from the marker in 19 bits
        st->ReloadPending = false;
        st->ShiftRegister = 0;
        st->SearchPos = 100;
        st->SyncSeen = true;
        st->LockBitOffset = 0;
        st->SyncState = c.before;
        st->BytesSinceSync = c.bytesSinceSync - 1;
        st->MissScore = c.missScore;
        st->AsmSearchStep(c.before == SyncLocked ? 18 : 20);  // keep the lock offset's tolerance below 19
        EXPECT_EQ(st->FrameCount, 0);
        EXPECT_EQ(st->BytesSinceSync, c.bytesSinceSync);
        EXPECT_EQ(st->SyncState, c.after);
    }
}
