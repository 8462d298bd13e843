// The instrument-line synchroniser, both members.
#include "processor/core/line_sync.h"

#include "processor/core/plain_host.h"
#include "processor/core/stage_file.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace corvana;
using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kMn2L = 11850;
constexpr size_t kFy3L = 26050;

// Builds a byte stream bit by bit, most significant bit first.
class BitStream {
public:
    void bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bytes(const Bytes& b) {
        for (uint8_t x : b) bits(x, 8);
    }
    void bit(bool b) {
        if (used_ % 8 == 0) data_.push_back(0);
        if (b) data_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        ++used_;
    }
    size_t bitCount() const { return used_; }
    // Pads the last byte with ones (no pattern ends in a run of ones that would matter).
    Bytes take() {
        while (used_ % 8) bit(true);
        return data_;
    }

private:
    Bytes data_;
    size_t used_ = 0;
};

Bytes RandomBytes(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A line of the Meteor stream: the marker, then random bytes.
Bytes Mn2Line(std::mt19937& rng) {
    Bytes line = RandomBytes(kMn2L, rng);
    line[0] = 0x02, line[1] = 0x18, line[2] = 0xA7, line[3] = 0xA3;
    return line;
}

struct Aligned {
    PlainHost host;
    Bytes out;
};

void RunMn2(ScratchDir& dir, const Bytes& input, Aligned& run) {
    WriteBytes(dir.file("MSU-MR.dmx"), input);
    RunValues values;
    AlignMn2Lines(run.host, values);
    run.out = ReadBytes(dir.file("MN2_.mnx"));
}

std::vector<std::string> EndLines(int64_t lines, const std::string& output, size_t L) {
    return {"ASM detection done!  " + std::to_string(lines) + " lines found.", "",
            "File '" + output + "' Inner ASM aligned, " + std::to_string(L) + " byte lines ", "",
            std::string(54, '*'), ""};
}

}  // namespace

TEST(SyncTables, GeneratedFromTheSyncBits) {
    const SyncTable fy3 = {0x845BF5, 0x08B7EB, 0x116FD7, 0x22DFAE,
                           0x45BF5C, 0x8B7EB8, 0x16FD71, 0x2DFAE3};
    const SyncTable mn2 = {0x0218A7, 0x04314F, 0x08629E, 0x10C53D,
                           0x218A7A, 0x4314F4, 0x8629E8, 0x0C53D1};
    EXPECT_EQ(Fy3SyncTable, fy3);
    EXPECT_EQ(Mn2SyncTable, mn2);
}

TEST(LineCut, ShiftTakesLowBitsOfTheByteBefore) {
    const struct { uint8_t before, at; int k; uint8_t out; } cases[] = {
        {0x12, 0x34, 4, 0x23}, {0x12, 0x34, 0, 0x34}, {0xFF, 0x00, 1, 0x80},
        {0x01, 0xFE, 7, 0x03}, {0xAB, 0xCD, 3, 0x79},
    };
    for (const auto& c : cases) EXPECT_EQ(CutLineByte(c.before, c.at, c.k), c.out) << c.k;
}

// The marker at every bit offset: each line comes out whole and bit-aligned.
TEST(AlignMn2Lines, CutsLinesAtEveryBitOffset) {
    for (int offset = 0; offset < 8; ++offset) {
        ScratchDir dir;
        std::mt19937 rng(100 + offset);
        std::vector<Bytes> lines;
        BitStream s;
        s.bytes({0x55, 0x00, 0x7E});
        s.bits(0, offset);
        for (int n = 0; n < 4; ++n) {
            lines.push_back(Mn2Line(rng));
            s.bytes(lines.back());
        }
        s.bits(0x3C, 8);
        Aligned run;
        RunMn2(dir, s.take(), run);

        SCOPED_TRACE(offset);
        ASSERT_EQ(run.out.size(), 4 * kMn2L);
        for (size_t n = 0; n < lines.size(); ++n)
            EXPECT_TRUE(std::equal(lines[n].begin(), lines[n].end(), run.out.begin() + n * kMn2L))
                << "line " << n;
        EXPECT_EQ(run.host.lines.back(), "");
        EXPECT_EQ(run.host.lines[run.host.lines.size() - 6], "ASM detection done!  4 lines found.");
        EXPECT_EQ(run.host.progressMax, 4);
    }
}

// The search runs to the end of the input: every complete line is written, also the two
// that lie in the window's look-ahead when the input ends, and the count is what was written.
TEST(AlignMn2Lines, WritesEveryCompleteLineUpToTheEnd) {
    const struct {
        const char* what;
        size_t inputBytes;
        std::vector<size_t> syncAt;  // byte positions of the marker, shift 0
        int64_t written;
        const char* shortLine;       // nullptr: no refill came up short
    } cases[] = {
        {"(m+2) L, m = 3", 5 * kMn2L, {0, kMn2L, 2 * kMn2L, 3 * kMn2L, 4 * kMn2L}, 5,
         "File 1 line 4 short 0"},
        {"4 L, one sync at byte 5", 4 * kMn2L, {5}, 1, "File 1 line 1 short 0"},
        {"exactly 3 L", 3 * kMn2L, {0, kMn2L, 2 * kMn2L}, 3, "File 1 line 2 short 0"},
        {"shorter than 3 L", 2 * kMn2L + 100, {0, kMn2L}, 2, nullptr},
        {"line in progress at the end", 3 * kMn2L + 40, {0, kMn2L, 2 * kMn2L, 3 * kMn2L}, 3,
         "File 1 line 2 short 40"},
        {"one line exactly", kMn2L, {0}, 1, nullptr},
        {"sync in the last three bytes", kMn2L + 3, {kMn2L - 1}, 0, nullptr},
        {"two bytes", 2, {}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::mt19937 rng(9);
        Bytes input(c.inputBytes, 0x11);
        for (size_t at : c.syncAt) {
            const Bytes line = Mn2Line(rng);
            std::copy_n(line.begin(), std::min(kMn2L, c.inputBytes - at), input.begin() + at);
        }
        Aligned run;
        RunMn2(dir, input, run);

        ASSERT_EQ(run.out.size(), c.written * kMn2L);
        for (int64_t n = 0; n < c.written; ++n)
            EXPECT_TRUE(std::equal(run.out.begin() + n * kMn2L, run.out.begin() + (n + 1) * kMn2L,
                                   input.begin() + c.syncAt[n]));
        std::vector<std::string> expected = {"Starting inner Metop MN2 ASM detection..."};
        if (c.shortLine) expected.push_back(c.shortLine);
        for (auto& l : EndLines(c.written, dir.file("MN2_.mnx"), kMn2L)) expected.push_back(l);
        EXPECT_EQ(run.host.lines, expected);
        EXPECT_EQ(run.host.progressMax, c.written);
        EXPECT_EQ(run.host.progress, 0);
    }
}

TEST(AlignMn2Lines, FindsNoInvertedOrAbsentSync) {
    ScratchDir dir;
    std::mt19937 rng(4);
    Bytes input;
    for (int n = 0; n < 4; ++n) {
        Bytes line = Mn2Line(rng);
        for (auto& b : line) b = static_cast<uint8_t>(~b);
        input.insert(input.end(), line.begin(), line.end());
    }
    Aligned run;
    RunMn2(dir, input, run);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.host.lines[run.host.lines.size() - 6], "ASM detection done!  0 lines found.");
    EXPECT_EQ(run.host.progressMax, 0);
}

TEST(AlignMn2Lines, MatchAtTheFirstByteWithShiftHasZeroBitsBefore) {
    ScratchDir dir;
    std::mt19937 rng(8);
    // The marker's first three bits lie before the input: the input begins with bit 3.
    Bytes line = Mn2Line(rng);
    BitStream s;
    for (size_t i = 0; i < line.size(); ++i) s.bits(line[i], i == 0 ? 5 : 8);
    s.bits(0xFF, 8);
    Aligned run;
    RunMn2(dir, s.take(), run);
    ASSERT_EQ(run.out.size(), kMn2L);
    EXPECT_EQ(run.out[0], 0x02 & 0x1F);  // the top three bits come out zero
    EXPECT_TRUE(std::equal(line.begin() + 1, line.end(), run.out.begin() + 1));
}

// An input that cannot be read ends the stage at once with the system's reason: it must
// neither keep the stage searching nor pass for an input without lines.
TEST(AlignMn2Lines, AReadErrorEndsTheStageWithItsReason) {
    ScratchDir dir;
    // Opens, but every read fails: no memory is mapped at its offset 0.
    std::filesystem::create_symlink("/proc/self/mem", dir.file("MSU-MR.dmx"));
    PlainHost host;
    RunValues values;
    std::string raised;
    try {
        AlignMn2Lines(host, values);
    } catch (const ReadFailed& e) {
        raised = e.what();
    }
    EXPECT_EQ(raised, "Read from file failed! " + dir.file("MSU-MR.dmx") + ": Input/output error");
    EXPECT_TRUE(ReadBytes(dir.file("MN2_.mnx")).empty());
    EXPECT_EQ(host.lines.front(), "Starting inner Metop MN2 ASM detection...");
    for (const std::string& line : host.lines) EXPECT_EQ(line.find("ASM detection done!"), std::string::npos);
}

TEST(AlignMn2Lines, LogsNoPerSyncLineWhateverTheDebugOption) {
    ScratchDir dir;
    std::mt19937 rng(2);
    Bytes input = Mn2Line(rng);
    Aligned run;
    run.host.s.FY3ASM = true;
    RunMn2(dir, input, run);
    EXPECT_EQ(run.host.lines.size(), 7u);
}

// FY-3: the 60-bit frame sync; lines begin at its bit 2.
TEST(AlignFy3Lines, DebugLinesAndLinesFromBitTwoOfTheFrameSync) {
    ScratchDir dir;
    std::mt19937 rng(21);
    const uint8_t sync[8] = {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50};  // 60 bits + 0000
    std::vector<Bytes> frames;
    Bytes input;
    for (int n = 0; n < 3; ++n) {
        Bytes frame = RandomBytes(kFy3L, rng);
        std::copy_n(sync, 7, frame.begin());
        frame[7] = static_cast<uint8_t>(0x50 | (frame[7] & 0x0F));
        frames.push_back(frame);
        input.insert(input.end(), frame.begin(), frame.end());
    }
    input.push_back(0x77);
    WriteBytes(dir.file("mpdu_x.mpd"), input);

    PlainHost host;
    host.s.FY3ASM = true;
    int syncsSeen = 0;
    host.onLog = [&](std::string_view line) {
        // Clearing the option takes effect from the next sync on.
        if (line.starts_with("File 1  line") && ++syncsSeen == 2) host.s.FY3ASM = false;
    };
    RunValues values;
    AlignFy3Lines(host, values);

    const Bytes out = ReadBytes(dir.file("FY3x_.fy3"));
    ASSERT_EQ(out.size(), 3 * kFy3L);
    const Bytes head(out.begin(), out.begin() + 7);
    EXPECT_EQ(head, (Bytes{0x84, 0x5B, 0xF5, 0xC6, 0x76, 0x0F, 0x25}));
    // Line n is the stream from bit 2 of frame n on.
    for (size_t n = 0; n < 3; ++n)
        for (size_t i = 0; i < kFy3L; ++i) {
            const size_t at = n * kFy3L + i;
            const uint8_t expected = static_cast<uint8_t>((input[at] << 2) | (input[at + 1] >> 6));
            ASSERT_EQ(out[at], expected) << n << " " << i;
        }
    std::vector<std::string> expected = {
        "Starting inner FY3x ASM detection...",
        "File 1  line 00001  found sync 0016FD71  shift=6  offset=1",
        "File 1 line 1 short 1",
        "File 1  line 00002  found sync 0016FD71  shift=6  offset=26050",
    };
    for (auto& l : EndLines(3, dir.file("FY3x_.fy3"), kFy3L)) expected.push_back(l);
    EXPECT_EQ(host.lines, expected);
}

namespace {

// Bits [bit, bit + 8 n) of a stream, one at a time.
Bytes BitsAt(const Bytes& stream, size_t bit, size_t n) {
    Bytes out(n, 0);
    for (size_t j = 0; j < 8 * n; ++j) {
        const size_t at = bit + j;
        if ((stream[at / 8] >> (7 - at % 8)) & 1) out[j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
    }
    return out;
}

// A transmitted frame of the member: its whole sync at bit 0, then random bytes. A line
// begins `firstBit` bits into its frame.
struct Member {
    const char* name;
    size_t L;
    int firstBit;
    Bytes sync;  // whole bytes of the sync; FY-3's last four bits are the frame's
    int syncBits;
    void (*run)(StageHost&, RunValues&);
    const char* input;
    const char* output;
};
const Member kMn2 = {"MN2", kMn2L, 0, {0x02, 0x18, 0xA7, 0xA3}, 32, AlignMn2Lines, "MSU-MR.dmx", "MN2_.mnx"};
const Member kFy3 = {"FY3", kFy3L, 2, {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50},
                     60, AlignFy3Lines, "mpdu_x.mpd", "FY3x_.fy3"};

Bytes Frame(const Member& m, std::mt19937& rng) {
    Bytes f = RandomBytes(m.L, rng);
    std::copy(m.sync.begin(), m.sync.end(), f.begin());
    if (&m == &kFy3) f[7] = static_cast<uint8_t>(0x50 | (f[7] & 0x0F));
    return f;
}

// Bytes [from, to) of frame `frame`, with the bits of `flip` inverted in its byte `flipAt`.
struct Piece {
    int frame;
    size_t from, to;
    size_t flipAt = 0;
    uint8_t flip = 0;
};

struct Resync {
    const char* what;
    std::vector<Piece> pieces;
    std::vector<int> written;  // pieces whose line comes out, whole, in this order
    int dropped;
    bool syncAfter = true;     // the first byte of a sync after the last piece
};

// Streams of frames with bytes lost, at every shift: each line that arrived whole comes
// out whole; a line that lost bytes is dropped, never cut into its neighbour.
void CheckResync(const Member& m, const std::vector<Resync>& cases,
                 void (*plant)(const Member&, std::vector<Bytes>&) = nullptr) {
    const size_t L = m.L;
    std::mt19937 rng(77);
    std::vector<Bytes> frames;
    for (int n = 0; n < 6; ++n) frames.push_back(Frame(m, rng));
    if (plant) plant(m, frames);
    for (int offset : {0, 3, 7}) {
        for (const Resync& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ": " + c.what + ", bit offset " + std::to_string(offset));
            ScratchDir dir;
            BitStream s;
            s.bytes({0x55, 0x00, 0x7E});
            s.bits(0, offset);
            std::vector<size_t> starts;
            for (const Piece& p : c.pieces) {
                starts.push_back(s.bitCount() + m.firstBit);
                Bytes f = frames[p.frame];
                f[p.flipAt] ^= p.flip;
                s.bytes(Bytes(f.begin() + p.from, f.begin() + p.to));
            }
            if (c.syncAfter) s.bytes(Bytes(m.sync.begin(), m.sync.begin() + 1));  // the bits after the last line
            const Bytes input = s.take();
            WriteBytes(dir.file(m.input), input);
            PlainHost host;
            RunValues values;
            m.run(host, values);

            const Bytes out = ReadBytes(dir.file(m.output));
            if (out.size() != c.written.size() * L) {
                ADD_FAILURE() << out.size() / L << " lines written, not " << c.written.size();
                continue;
            }
            for (size_t n = 0; n < c.written.size(); ++n)
                EXPECT_EQ(Bytes(out.begin() + n * L, out.begin() + (n + 1) * L),
                          BitsAt(input, starts[c.written[n]], L))
                    << "line " << n << " should be piece " << c.written[n];
            const auto done = std::find(host.lines.begin(), host.lines.end(),
                                        "ASM detection done!  " + std::to_string(c.written.size()) + " lines found.");
            if (done == host.lines.end()) {
                ADD_FAILURE() << "no done line with the count";
                continue;
            }
            if (c.dropped)
                EXPECT_EQ(*(done - 1), "Short lines dropped: " + std::to_string(c.dropped));
            else
                EXPECT_FALSE((done - 1)->starts_with("Short lines"));
            EXPECT_EQ(host.progressMax, static_cast<int64_t>(c.written.size()));
        }
    }
}

}  // namespace

TEST(AlignLines, ALineThatLostBytesEndsAtTheNextLinesSync) {
    const size_t L = kMn2L;
    CheckResync(kMn2, {
        {"whole lines", {{0, 0, L}, {1, 0, L}, {2, 0, L}}, {0, 1, 2}, 0},
        {"sync 4 bytes into a line", {{0, 0, L}, {1, 0, 4}, {2, 0, L}, {3, 0, L}}, {0, 2, 3}, 1},
        {"sync 100 bytes in", {{0, 0, L}, {1, 0, 100}, {2, 0, L}, {3, 0, L}}, {0, 2, 3}, 1},
        {"a frame lost mid-line", {{0, 0, L}, {1, 0, 4000}, {1, 4948, L}, {2, 0, L}}, {0, 3}, 1},
        {"sync 8 bytes before the end", {{0, 0, L}, {1, 0, L - 8}, {2, 0, L}, {3, 0, L}}, {0, 2, 3}, 1},
        {"sync at the line's last byte", {{0, 0, L}, {1, 0, L - 1}, {2, 0, L}, {3, 0, L}}, {0, 2, 3}, 1},
        {"two short lines in a row", {{0, 0, L}, {1, 0, 5000}, {2, 0, 7000}, {3, 0, L}, {4, 0, L}}, {0, 3, 4}, 2},
        {"the first line short", {{0, 0, 2000}, {1, 0, L}, {2, 0, L}}, {1, 2}, 1},
        {"a short line before the last, which ends the input",
         {{0, 0, L}, {1, 0, L - 500}, {2, 0, L}}, {0, 2}, 1},
        {"the last line short", {{0, 0, L}, {1, 0, L}, {2, 0, 3000}, {2, 3948, L}}, {0, 1}, 0},
        // The lost bytes took the next line's sync: what this line holds after them is
        // the next line's, so it is dropped too, and the line after is cut whole.
        {"the next line's sync lost", {{0, 0, L - 300}, {1, 648, L}, {2, 0, L}, {3, 0, L}}, {2, 3}, 1},
        {"two lines' syncs lost", {{0, 0, L - 300}, {1, 648, L - 300}, {2, 648, L}, {3, 0, L}, {4, 0, L}},
         {3, 4}, 1},
        // The loss begins 1-3 bytes into the next line: that line's first byte is where it
        // should be, so the line before is whole.
        {"loss 1 byte into the next line", {{0, 0, L}, {1, 0, 1}, {1, 949, L}, {2, 0, L}, {3, 0, L}}, {0, 3, 4}, 1},
        {"loss 2 bytes into the next line", {{0, 0, L}, {1, 0, 2}, {1, 950, L}, {2, 0, L}, {3, 0, L}}, {0, 3, 4}, 1},
        {"loss 3 bytes into the next line", {{0, 0, L}, {1, 0, 3}, {1, 951, L}, {2, 0, L}, {3, 0, L}}, {0, 3, 4}, 1},
        // What cannot be told: a loss from the next line's first byte on looks like this
        // line's last bytes lost with the next line's head.
        {"loss from the next line's first byte", {{0, 0, L}, {1, 948, L}, {2, 0, L}, {3, 0, L}}, {2, 3}, 1},
    });
    // FY-3 lines begin two bits into the frame sync: the same with that member's sync.
    const size_t F = kFy3L;
    CheckResync(kFy3, {
        {"a frame lost mid-line", {{0, 0, F}, {1, 0, 9000}, {1, 9882, F}, {2, 0, F}, {3, 0, F}}, {0, 3, 4}, 1},
        {"sync 5 bytes into a line", {{0, 0, F}, {1, 0, 5}, {2, 0, F}, {3, 0, F}}, {0, 2, 3}, 1},
        {"the next line's sync lost", {{0, 0, F - 300}, {1, 582, F}, {2, 0, F}, {3, 0, F}}, {2, 3}, 1},
        // The line's first byte is the sync's bits 2..9, two bits into the frame's second byte.
        {"loss 1 byte into the next line", {{0, 0, F}, {1, 0, 2}, {1, 884, F}, {2, 0, F}, {3, 0, F}}, {0, 3, 4}, 1},
        {"loss 3 bytes into the next line", {{0, 0, F}, {1, 0, 4}, {1, 886, F}, {2, 0, F}, {3, 0, F}}, {0, 3, 4}, 1},
    });
}

// A bit error in a line's sync costs nothing: the line begins where its sync should, a
// whole number of lines before the next sync that arrived. Lines that lost bytes are
// still dropped.
TEST(AlignLines, ALineWhoseSyncIsDamagedIsKept) {
    for (const Member* m : {&kMn2, &kFy3}) {
        const size_t L = m->L;
        // The sync with bit `bit` inverted (0: its first bit as sent).
        const auto damaged = [&](int frame, int bit, size_t to = 0) {
            return Piece{frame, 0, to ? to : L, static_cast<size_t>(bit / 8), static_cast<uint8_t>(0x80 >> (bit % 8))};
        };
        // The sync with the bits of `bits` inverted in its bits 8..15, which every shift's
        // pattern holds: 0x41 two, 0x49 three, 0x5A four (beyond repair), 0xFF eight.
        const auto wrong = [&](int frame, uint8_t bits, size_t to = 0) { return Piece{frame, 0, to ? to : L, 1, bits}; };
        const int first = m->firstBit, last = m->syncBits - 1, middle = m->syncBits / 2;
        const int b = first + 10;  // in the compared pattern at every shift
        std::vector<Resync> cases = {
            {"the sync's first line bit", {{0, 0, L}, damaged(1, first), {2, 0, L}}, {0, 1, 2}, 0},
            {"its middle bit", {{0, 0, L}, damaged(1, middle), {2, 0, L}}, {0, 1, 2}, 0},
            {"its last bit", {{0, 0, L}, damaged(1, last), {2, 0, L}}, {0, 1, 2}, 0},
            {"two in a row", {{0, 0, L}, damaged(1, b), damaged(2, b + 3), {3, 0, L}}, {0, 1, 2, 3}, 0},
            {"three in a row", {{0, 0, L}, damaged(1, b), damaged(2, first), damaged(3, b + 1), {4, 0, L}},
             {0, 1, 2, 3, 4}, 0},
            {"every other one", {{0, 0, L}, damaged(1, b), {2, 0, L}, damaged(3, b), {4, 0, L}, {5, 0, L}},
             {0, 1, 2, 3, 4, 5}, 0},
            {"one in the pattern, the next outside it", {{0, 0, L}, damaged(1, b), damaged(2, last), {3, 0, L}},
             {0, 1, 2, 3}, 0},
            {"the line after lost bytes", {{0, 0, L}, damaged(1, b), {2, 0, 4000}, {2, 4948, L}, {3, 0, L}},
             {0, 1, 4}, 1},
            {"the line itself lost bytes", {{0, 0, L}, damaged(1, b, 5000), {2, 0, L}, {3, 0, L}}, {0, 2, 3}, 1},
            // Next to a line that lost bytes from its middle, the lines whose syncs lie where
            // they should are whole: the syncs after it, or its own in its first byte, damaged.
            {"the line after one that lost bytes",
             {{0, 0, L}, {1, 0, 4000}, {1, 4948, L}, damaged(2, b), {3, 0, L}, {4, 0, L}}, {0, 3, 4, 5}, 1},
            {"the second line after one that lost bytes",
             {{0, 0, L}, {1, 0, 4000}, {1, 4948, L}, {2, 0, L}, damaged(3, last), {4, 0, L}, {5, 0, L}},
             {0, 3, 4, 5, 6}, 1},
            {"the two lines after one that lost bytes",
             {{0, 0, L}, {1, 0, 4000}, {1, 4948, L}, damaged(2, first), damaged(3, b), {4, 0, L}, {5, 0, L}},
             {0, 3, 4, 5, 6}, 1},
            {"the first byte of a line that lost bytes",
             {{0, 0, L}, damaged(1, first + 7, 4000), {1, 4948, L}, {2, 0, L}, {3, 0, L}}, {0, 3, 4}, 1},
            {"the first byte of a line that lost bytes and the line after",
             {{0, 0, L}, damaged(1, first + 7, 4000), {1, 4948, L}, damaged(2, b), {3, 0, L}, {4, 0, L}},
             {0, 3, 4, 5}, 1},
            {"the first byte of a line that lost bytes and the second line after",
             {{0, 0, L}, damaged(1, first + 7, 4000), {1, 4948, L}, {2, 0, L}, damaged(3, b), {4, 0, L}},
             {0, 3, 4, 5}, 1},
            // Before a line that lost bytes, damaged syncs in a row down to its own: each whole
            // line's sync is followed by another, damaged or not, a line on.
            {"the line before one that lost bytes, and that one's own",
             {{0, 0, L}, damaged(1, b), damaged(2, b, 4000), {2, 4948, L}, {3, 0, L}, {4, 0, L}}, {0, 1, 4, 5}, 1},
            {"the two lines before one that lost bytes, and that one's own",
             {{0, 0, L}, damaged(1, b), damaged(2, first), damaged(3, b, 4000), {3, 4948, L}, {4, 0, L}},
             {0, 1, 2, 5}, 1},
            // The loss took the next line's sync: the short line is two lines' pieces.
            {"the first byte of a line that lost bytes with the next one's sync, and the second line after",
             {{0, 0, L}, damaged(1, first + 7, L - 300), {2, 648, L}, {3, 0, L}, damaged(4, b), {5, 0, L}},
             {0, 3, 4, 5}, 1},
        };
        // The search finds the pattern of a line's sync: the lines before it whose syncs are
        // damaged, each a line before another, are whole.
        const std::vector<Resync> atStart = {
            {"the first line's", {damaged(0, b), {1, 0, L}, {2, 0, L}}, {0, 1, 2}, 0},
            {"the first three lines' in a row", {damaged(0, b), damaged(1, first), damaged(2, b + 1), {3, 0, L}, {4, 0, L}},
             {0, 1, 2, 3, 4}, 0},
            {"two bits wrong in the first line's", {wrong(0, 0x41), {1, 0, L}, {2, 0, L}}, {0, 1, 2}, 0},
            {"three bits wrong in the first two lines'", {wrong(0, 0x49), wrong(1, 0x49), {2, 0, L}}, {0, 1, 2}, 0},
            {"four bits wrong in the first line's: no sync", {wrong(0, 0x5A), {1, 0, L}, {2, 0, L}}, {1, 2}, 0},
            {"three bits wrong in the first line's, four in the second's", {wrong(0, 0x49), wrong(1, 0x5A), {2, 0, L}},
             {2}, 0},
        };
        cases.insert(cases.end(), atStart.begin(), atStart.end());
        cases.insert(cases.end(), {
            // More bits wrong, next to a line that lost bytes.
            {"two bits wrong, the line before one that lost bytes, and that one's own",
             {{0, 0, L}, wrong(1, 0x41), wrong(2, 0x41, 4000), {2, 4948, L}, {3, 0, L}, {4, 0, L}}, {0, 1, 4, 5}, 1},
            {"three bits wrong, the line after one that lost bytes",
             {{0, 0, L}, {1, 0, 4000}, {1, 4948, L}, wrong(2, 0x49), {3, 0, L}, {4, 0, L}}, {0, 3, 4, 5}, 1},
            // Syncs beyond repair: the lines up to a sync whole lines on, up to four, are whole.
            {"three beyond repair in a row", {{0, 0, L}, wrong(1, 0xFF), wrong(2, 0x5A), wrong(3, 0xFF), {4, 0, L}, {5, 0, L}},
             {0, 1, 2, 3, 4, 5}, 0},
            // The input ends inside the next line's sync, which has a bit wrong (FY-3: its
            // last four bits missing, 0101): it begins no line, and is not read past the
            // input's end, which the sanitizer build catches.
            {"the input ending inside a damaged sync", {{0, 0, L}, {1, 0, L}, {2, 0, m->sync.size() - 1, 1, 0x10}},
             {0, 1}, 0, false},
        });
        // FY-3 lines begin at the sync's bit 2: its first two bits end the line before.
        if (m == &kFy3) cases.push_back({"the bits before the line's first", {{0, 0, L}, damaged(1, 0), damaged(2, 1), {3, 0, L}},
                                         {0, 1, 2, 3}, 0});
        CheckResync(*m, cases);
    }
}

// A sync inside a line counts only when confirmed: the line marker among a line's samples
// (in the line's own alignment too) is line bytes like any other, and so are the sync but
// its last bit and the sync at another shift. A line that lost bytes is still dropped. At
// the end of the input, a sync among the samples of a last line whose own sync is damaged
// begins no line: the input's end confirms nothing off the grid of the lines before.
TEST(AlignLines, ASyncInsideALineCountsOnlyWhenConfirmed) {
    for (const Member* m : {&kMn2, &kFy3}) {
        const size_t L = m->L;
        CheckResync(*m, {
            {"syncs inside whole lines", {{0, 0, L}, {1, 0, L}, {2, 0, L}, {3, 0, L}}, {0, 1, 2, 3}, 0},
            {"a sync inside a line before a damaged sync",
             {{0, 0, L}, {1, 0, L}, {2, 0, L, 1, 0x10}, {3, 0, L}}, {0, 1, 2, 3}, 0},
            {"a sync inside a line that lost bytes", {{0, 0, L}, {1, 0, 4000}, {1, 4948, L}, {2, 0, L}, {3, 0, L}},
             {0, 3, 4}, 1},
            // The last line's own sync has a bit wrong; the line from the sync among its
            // samples would run past the input's end, or holds the bytes after it.
            {"a sync among the last line's samples", {{0, 0, L}, {2, 0, L}, {3, 0, L, 1, 0x10}}, {0, 1}, 0},
            {"a sync among the last line's samples, bytes after it",
             {{0, 0, L}, {2, 0, L}, {3, 0, L, 1, 0x10}, {4, 100, 5100}}, {0, 1}, 0},
            {"a near match among the last line's samples, bytes after it",
             {{0, 0, L}, {2, 0, L}, {5, 0, L, 1, 0x10}, {4, 100, 5100}}, {0, 1}, 0},
        },
                    [](const Member& m, std::vector<Bytes>& frames) {
                        // The sync with its last bit, or its bits from 34 on (FY-3: outside
                        // every shift's pattern, a near match), inverted.
                        auto put = [&](int frame, size_t bit, int lastBitFlip, bool nearMatch = false) {
                            for (int j = 0; j < m.syncBits; ++j) {
                                bool b = (m.sync[j / 8] >> (7 - j % 8)) & 1;
                                if (j == m.syncBits - 1) b ^= lastBitFlip;
                                if (nearMatch && j >= 34) b = !b;
                                uint8_t& byte = frames[frame][(bit + j) / 8];
                                const uint8_t mask = static_cast<uint8_t>(0x80 >> ((bit + j) % 8));
                                byte = static_cast<uint8_t>(b ? byte | mask : byte & ~mask);
                            }
                        };
                        put(1, 8 * 2000, 0);
                        put(1, 8 * 5000, 1);
                        put(1, 8 * 7000 + 4, 0);
                        put(3, 8 * 3000, 0);
                        put(5, 8 * 4000, 0, true);
                    });
    }
}

// The window must stay live (and a stop request be seen) through long searches and long
// runs of lines alike.
TEST(AlignMn2Lines, PumpsWhileSearchingAndWhileCutting) {
    ScratchDir dir;
    std::mt19937 rng(5);
    Bytes noise = RandomBytes(4 << 20, rng);
    Aligned searching;
    RunMn2(dir, noise, searching);
    EXPECT_GE(searching.host.pumps, 16);

    Bytes lines;
    for (int n = 0; n < 40; ++n) {
        const Bytes line = Mn2Line(rng);
        lines.insert(lines.end(), line.begin(), line.end());
    }
    Aligned cutting;
    RunMn2(dir, lines, cutting);
    ASSERT_EQ(cutting.out.size(), 40 * kMn2L);
    EXPECT_GE(cutting.host.pumps, 40);
}
