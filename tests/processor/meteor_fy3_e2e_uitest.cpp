// Generated Meteor-M and FY-3 captures through the unattended program, checked down to the
// known image in the products.
#include "corvana_process.h"
#include "scratch_dir.h"

#include "tools/capgen/capture.h"
#include "tools/capgen/fy3_payload.h"
#include "tools/capgen/meteor_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kDatRecord = 16432;
constexpr size_t kC10Frame = 27728;


// Ten-bit sample of a data record: channel c, pixel x, from the pixel-ordered blocks.
unsigned DatSample(const uint8_t* record, int c, int x) {
    const int n = 6 * (x % 4) + c;          // place within its block
    const uint8_t* block = record + 2365 + 30 * (x / 4);
    const int g = n / 4, j = n % 4;
    return (unsigned(block[5 * g + j]) << 2) | ((block[5 * g + 4] >> (6 - 2 * j)) & 3);
}

// Ten-bit word w of a C10 frame, counting from the one that begins at byte 2000.
unsigned C10Word(const uint8_t* frame, int w) {
    const size_t bit = 2000 * 8 + 10 * size_t(w);
    const uint8_t* p = frame + bit / 8;
    const unsigned three = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    return (three >> (24 - 10 - bit % 8)) & 0x3FF;
}

// The search may spend the pass's first frame on finding the polarity: the product then
// begins with the second line. Which line it begins with the image tells (3 and 11 are
// invertible modulo 1024).
uint64_t FirstMsuMrLine(const uint8_t* record) { return (DatSample(record, 0, 0) * 683) & 1023; }
uint64_t FirstFy3Line(const uint8_t* frame) { return (C10Word(frame, 0) * 931) & 1023; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(MeteorEndToEnd, CapturesBecomeDatProductsWithTheImage) {
    const struct {
        const char* prefix;
        bool manchester;
        const char* flag;  // Manchester decoding on the command line, or none
        const char* product;
        uint8_t headerByte11;
    } cases[] = {
        {"MN2_", true, nullptr, "2019-07-15_1234_MN2.dat", 0x00},
        {"MN22_", true, "MN_y", "2019-07-15_1234_MN22.dat", 0x32},
        {"MN2_", false, "MN_n", "2019-07-15_1234_MN2.dat", 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + (c.manchester ? " Manchester" : " plain"));
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = c.prefix;
        spec.stamp = "2019-07-15_123456";
        spec.payload = "msumr";
        spec.cadus = 13 * 30;  // 30 lines and a bit
        spec.noiseBefore = 5000;
        spec.noiseAfter = 3000;
        if (c.manchester) spec.lineCode = capgen::ManchesterCode;
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        QStringList args = {QString::fromStdString(capgen::CaptureFileName(spec)), "RS_y", "DR_y"};
        if (c.flag) args << c.flag;
        const CorvanaResult r = RunCorvana(args, QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

        const Bytes product = ReadBytes(dir.file(c.product));
        ASSERT_EQ(product.size() % kDatRecord, 0u);
        const size_t lines = product.size() / kDatRecord - 1;
        ASSERT_GE(lines, 28u);
        const uint64_t first = FirstMsuMrLine(product.data() + kDatRecord);
        EXPECT_LE(first, 1u);
        EXPECT_TRUE(Contains(r.out, "DAT file created done!  " + std::to_string(lines + 1) + " lines found."));
        EXPECT_EQ(std::string(product.begin(), product.begin() + 11), "HRPTMeteoM2");
        EXPECT_EQ(product[11], c.headerByte11);
        for (size_t k = 0; k < lines; ++k) {
            const uint8_t* record = product.data() + (k + 1) * kDatRecord;
            const uint64_t n = first + k;
            for (int ch = 0; ch < 6; ++ch)
                for (int x = 0; x < capgen::kMsuMrPixels; ++x)
                    ASSERT_EQ(DatSample(record, ch, x), capgen::MsuMrSample(n, ch, x))
                        << "line " << n << " channel " << ch << " pixel " << x;
            ASSERT_EQ(std::string(record + 16000, record + 16007), "FRAME)@");
        }
        for (const char* f : {"cadu.pds", "cvcdu.man", "MSU-MR.dmx", "MN2_.mnx"})
            EXPECT_FALSE(Exists(dir.file(f))) << f;
    }
}

TEST(Fy3EndToEnd, CapturesBecomeC10ProductsWithTheImage) {
    for (const char* prefix : {"FY3A_", "FY3B_", "FY3C_"}) {
        SCOPED_TRACE(prefix);
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = prefix;
        spec.stamp = "2019-07-15_123456";
        spec.payload = "fy3";
        spec.vcid = 5;
        spec.cadus = 8 * 30 * 5;  // five lines and a bit, idle frames included
        spec.noiseBefore = 4000;
        spec.leadBits = 5;
        spec.noiseAfter = 3000;
        spec.errors = 6;  // corrected by the Reed-Solomon stage
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        const CorvanaResult r = RunCorvana({QString::fromStdString(capgen::CaptureFileName(spec))},
                                           QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "Date stamp: 2019-7-15"));

        const Bytes product = ReadBytes(dir.file(std::string(prefix) + "2019-07-15_1234.C10"));
        ASSERT_EQ(product.size() % kC10Frame, 0u);
        const size_t lines = product.size() / kC10Frame;
        ASSERT_GE(lines, 3u);
        const uint64_t first = FirstFy3Line(product.data());
        EXPECT_LE(first, 1u);
        EXPECT_TRUE(Contains(r.out, "Process done!  " + std::to_string(lines) + " lines found."));
        for (size_t k = 0; k < lines; ++k) {
            const uint8_t* f = product.data() + k * kC10Frame;
            const uint64_t n = first + k;
            const uint32_t ms = capgen::Fy3LineMillisecond(n);
            const Bytes head(f, f + 15);
            const Bytes expected = {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50, 0x34, 0x00,
                                    0x62,  // day 196 shifted right by one
                                    static_cast<uint8_t>(0x28 | ((ms >> 24) & 7)),
                                    static_cast<uint8_t>(ms >> 16), static_cast<uint8_t>(ms >> 8),
                                    static_cast<uint8_t>(ms)};
            EXPECT_EQ(head, expected) << "frame " << n;
            for (int w = 0; w < capgen::kFy3ImageWords; ++w)
                ASSERT_EQ(C10Word(f, w), capgen::Fy3ImageWord(n, w)) << "frame " << n << " word " << w;
        }
        for (const char* f : {"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "FY3x_.fy3"})
            EXPECT_FALSE(Exists(dir.file(f))) << f;
    }
}

namespace {

// Which line of the pass a product line carries: the known image's words vote, so that a
// line damaged in a few places is still told (its line number, below 1024 in these passes).
template <class LineOfItem>
uint64_t VoteLine(int items, LineOfItem lineOf) {
    std::map<uint64_t, int> votes;
    for (int k = 0; k < items; k += items / 41) ++votes[lineOf(k)];
    return std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// What a pass's product must show, line by line, by the generator's own account of which
// CADU carried which bit of a line.
struct PassLines {
    const capgen::CaptureSpec& spec;
    uint64_t (*cadu)(const capgen::CaptureSpec&, uint64_t line, uint64_t bit);
    size_t lineBytes;
    // The first lines are left out (the search may spend the first CADU on the polarity,
    // and the DAT header takes the first line), and so are lines that end this near the
    // pass's end.
    uint64_t firstLine = 2, endMargin = 2;

    // Bits [from, to] of line n all came in CADUs that arrived intact.
    bool arrived(uint64_t n, uint64_t from, uint64_t to) const {
        const uint64_t first = cadu(spec, n, 0), last = cadu(spec, n, 8 * lineBytes - 1);
        if (n < firstLine || last + endMargin >= spec.cadus) return false;
        for (uint64_t i = cadu(spec, n, from); i <= cadu(spec, n, to); ++i)
            if (capgen::IsBadCadu(spec, i) || capgen::IsDroppedCadu(spec, i)) return false;
        return first <= last;
    }
    bool whole(uint64_t n) const { return arrived(n, 0, 8 * lineBytes - 1); }
    // The lines of the product in order, each once, and among them every line that `must`.
    template <class Must>
    void checkSequence(const std::vector<uint64_t>& lines, Must must) const {
        for (size_t k = 1; k < lines.size(); ++k) ASSERT_LT(lines[k - 1], lines[k]) << "product line " << k;
        size_t musts = 0;
        for (uint64_t n = 0; cadu(spec, n, 0) < spec.cadus; ++n)
            if (must(n)) {
                ++musts;
                EXPECT_TRUE(std::find(lines.begin(), lines.end(), n) != lines.end()) << "line " << n << " lost";
            }
        EXPECT_GE(musts, 20u);
    }
};

// The frames of the channel that the frame count shows lost: those missing between the
// first and the last frame that arrived.
template <class InChannel>
int64_t FramesShownLost(const capgen::CaptureSpec& spec, InChannel inChannel) {
    std::vector<bool> lost;  // per frame of the channel, from the first that arrived
    for (uint64_t i = 0; i < spec.cadus; ++i)
        if (inChannel(i) && (!lost.empty() || !capgen::IsDroppedCadu(spec, i))) lost.push_back(capgen::IsDroppedCadu(spec, i));
    while (!lost.empty() && lost.back()) lost.pop_back();
    return std::count(lost.begin(), lost.end(), true);
}

}  // namespace

// Frames lost, beyond repair, sent twice, with errors, inverted and at a bit offset: the
// frame count puts zeros where a lost frame's bytes were, also next to the channel's first
// and last frames, and a frame sent twice is written once, so every line whose sync
// arrived is in the product, in order and once, with its own bytes at their own places,
// zeros where frames were lost, and its own time code where that arrived.
TEST(Fy3EndToEnd, LostFramesCostOnlyTheirOwnBytes) {
    const struct {
        const char* what;
        uint64_t dropEvery, badEvery;
        int errors;
        bool inverted;
        uint32_t leadBits;
        std::vector<uint64_t> drop = {}, repeat = {};  // CADUs lost, sent twice
        uint64_t cadus = 3000;  // about 90 lines
        uint64_t noiseBefore = 4000;  // 0: the search finds the first CADU
        uint64_t fadeFrom = 0, fadeLength = 0;  // CADUs lost in a row
        bool syncAfterFadeDamaged = false;      // the first line sync after the fade
    } cases[] = {
        {"every 17th lost", 17, 0, 0, false, 0},
        {"every 50th lost, inverted", 50, 0, 8, true, 5},
        {"every 97th lost, every 61st beyond repair", 97, 61, 6, false, 3},
        {"every 150th lost, inverted", 150, 0, 16, true, 7},
        {"every 23rd lost, every 97th beyond repair", 23, 97, 8, true, 1},
        {"the 2nd frame lost", 0, 0, 8, false, 0, {1}, {}, 3000, 0},
        {"frames 1 and 3 lost", 0, 0, 0, false, 0, {1, 3}, {}, 3000, 0},
        // Line 87 ends in the last CADU, 2970, which holds line 88's sync.
        {"the frame before the last lost", 0, 0, 8, false, 0, {2969}, {}, 2971},
        {"frames before each of the last two lost", 0, 0, 0, false, 0, {2966, 2969}, {}, 2971},
        {"the first, a middle and the last frame sent twice", 0, 0, 8, false, 0, {}, {0, 1500, 2970}, 2971, 0},
        {"a frame sent twice, the next lost, every 41st lost", 41, 0, 0, false, 0, {801}, {800}},
        // About nine lines: those between are zeros, and the first line after it has its sync.
        {"a fade of 300 CADUs", 0, 0, 8, false, 0, {}, {}, 3000, 4000, 1210, 300},
        // 4095 frames of the channel, as many as the count fills but one; the next line's
        // sync then lies about 140 lines on.
        {"a fade of 4680 CADUs, the sync after it damaged", 0, 0, 0, false, 0, {}, {}, 7190, 4000, 1010, 4680, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = "FY3C_";
        spec.stamp = "2019-07-15_123456";
        spec.payload = "fy3";
        spec.vcid = 5;
        spec.cadus = c.cadus;
        spec.noiseBefore = c.noiseBefore;
        spec.leadBits = c.leadBits;
        spec.inverted = c.inverted;
        spec.errors = c.errors;
        spec.noiseAfter = 3000;
        spec.dropEvery = c.dropEvery;
        spec.badEvery = c.badEvery;
        spec.dropCadus = c.drop;
        for (uint64_t i = c.fadeFrom; i < c.fadeFrom + c.fadeLength; ++i) spec.dropCadus.push_back(i);
        if (c.syncAfterFadeDamaged) {
            uint64_t n = 0;
            while (capgen::Fy3LineCadu(spec, n, 0) < c.fadeFrom + c.fadeLength) ++n;
            spec.lineSyncErrors.push_back({n, 14});
        }
        spec.repeatCadus = c.repeat;
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        const CorvanaResult r = RunCorvana({QString::fromStdString(capgen::CaptureFileName(spec))},
                                           QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const Bytes product = ReadBytes(dir.file("FY3C_2019-07-15_1234.C10"));
        ASSERT_EQ(product.size() % kC10Frame, 0u);

        const auto isData = [](uint64_t i) { return (i + 1) % 8 != 0; };  // every eighth CADU is idle
        // Asked for every bit of the product: looked up once per CADU.
        std::vector<bool> droppedCadus(spec.cadus + 1);
        for (uint64_t i = 0; i <= spec.cadus; ++i) droppedCadus[i] = capgen::IsDroppedCadu(spec, i);
        const auto dropped = [&](uint64_t i) { return i <= spec.cadus && droppedCadus[i]; };
        const auto dataNeighbour = [&](uint64_t i, int step) {
            do i += step;
            while (!isData(i));
            return i;
        };
        // A byte may be anything where a CADU beyond repair carried it, and where a lost frame
        // next to one was (a wrong count may have put the frame beyond repair in its place).
        const auto uncertain = [&](uint64_t i) {
            return capgen::IsBadCadu(spec, i) ||
                   (dropped(i) &&
                    (capgen::IsBadCadu(spec, dataNeighbour(i, -1)) || capgen::IsBadCadu(spec, dataNeighbour(i, 1))));
        };
        // Without noise before it, the search finds the first CADU, which holds line 0's sync.
        const PassLines pass{spec, capgen::Fy3LineCadu, capgen::kFy3LineBytes,
                             c.inverted || c.noiseBefore ? 2u : 0u, 0};
        std::vector<uint64_t> lines;
        Bytes line(capgen::kFy3LineBytes);
        size_t withZeros = 0;
        for (size_t k = 0; k < product.size() / kC10Frame; ++k) {
            const uint8_t* f = product.data() + k * kC10Frame;
            // A line that lost every image byte is the one after the line before it.
            const bool noImage = std::all_of(f + 2000, f + 2000 + capgen::kFy3LineBytes - capgen::kFy3ImageOffset,
                                             [](uint8_t b) { return b == 0; });
            const uint64_t n = noImage && !lines.empty() ? lines.back() + 1 : VoteLine(capgen::kFy3ImageWords, [&](int w) {
                return ((C10Word(f, w) + 1024 - (7 * w) % 1024) * 931) & 1023;
            });
            lines.push_back(n);
            // From the image on (the time code at the line's end included), bit by bit: the
            // line's own where its CADU arrived, zero where it was lost.
            capgen::BuildFy3Line(n, line.data());
            bool zeros = false;
            for (size_t j = capgen::kFy3ImageOffset; j < capgen::kFy3LineBytes; ++j) {
                const uint8_t got = f[2000 + j - capgen::kFy3ImageOffset];
                uint64_t i0 = capgen::Fy3LineCadu(spec, n, 8 * j), i7 = capgen::Fy3LineCadu(spec, n, 8 * j + 7);
                if (i0 == i7 && !dropped(i0) && !uncertain(i0)) {
                    ASSERT_EQ(got, line[j]) << "line " << n << " byte " << j;
                    continue;
                }
                for (int b = 0; b < 8; ++b) {
                    const uint64_t i = capgen::Fy3LineCadu(spec, n, 8 * j + b);
                    if (uncertain(i)) continue;
                    const int bit = (got >> (7 - b)) & 1;
                    const int own = dropped(i) ? 0 : (line[j] >> (7 - b)) & 1;
                    zeros |= dropped(i);
                    ASSERT_EQ(bit, own) << "line " << n << " byte " << j << " bit " << b;
                }
            }
            withZeros += zeros;
        }
        // Every line whose sync (the line's first 58 bits) arrived, and among them those that
        // lost a frame after the sync show its zeros. Where no frame came beyond repair, every
        // line from the first whose sync arrived: one whose sync fell in a lost frame begins
        // where its sync should be, also after several such lines in a row.
        const auto syncArrived = [&](uint64_t n) { return pass.arrived(n, 0, 57); };
        uint64_t firstSync = 0;
        while (!syncArrived(firstSync)) ++firstSync;
        const auto inPass = [&](uint64_t n) {
            return n >= firstSync &&
                   capgen::Fy3LineCadu(spec, n, 8 * capgen::kFy3LineBytes - 1) + pass.endMargin < spec.cadus;
        };
        pass.checkSequence(lines, [&](uint64_t n) { return c.badEvery == 0 ? inPass(n) : syncArrived(n); });
        size_t zerosDue = 0;
        for (uint64_t n = 0; capgen::Fy3LineCadu(spec, n, 0) < spec.cadus; ++n) {
            bool lost = false;
            for (uint64_t i = capgen::Fy3LineCadu(spec, n, 8 * capgen::kFy3ImageOffset);
                 i <= capgen::Fy3LineCadu(spec, n, 8 * capgen::kFy3LineBytes - 1); ++i)
                lost |= dropped(i) && isData(i) && !uncertain(i);
            zerosDue += syncArrived(n) && lost;
        }
        EXPECT_EQ(zerosDue > 0, c.dropEvery || !c.drop.empty() || c.fadeLength) << "a loss in a line that must be kept";
        EXPECT_GE(withZeros, zerosDue);
        if (c.badEvery == 0) {
            const int64_t shown = FramesShownLost(spec, isData);
            EXPECT_EQ(Contains(r.out, "Frames lost: "), shown > 0) << r.out;
            if (shown > 0) {
                EXPECT_TRUE(Contains(r.out, "Frames lost: " + std::to_string(shown) + "\n")) << r.out;
            }
            EXPECT_FALSE(Contains(r.out, "Short lines dropped"));
        }
    }
}

// Meteor-M has no frame count: a line that lost bytes is dropped, never mixed with another,
// and only on evidence. The line marker among a line's samples costs nothing; a frame lost
// from one to three bytes into a line costs only that line.
TEST(MeteorEndToEnd, ImpairedPassesKeepEveryWholeLineAndMixNoLines) {
    const struct {
        const char* what;
        uint64_t dropEvery;
        bool manchester;
        uint32_t markerEvery;
        int64_t leadBits;     // -1: the seed's; else frames begin this far before odd lines end
        int64_t shortLines;   // "Short lines dropped", -1: not checked
    } cases[] = {
        {"every 50th lost", 50, true, 0, -1, -1},
        {"every 97th lost", 97, false, 0, -1, -1},
        {"every 150th lost", 150, true, 0, -1, -1},
        {"the marker in every 5th line's samples", 0, false, 5, -1, 0},
        {"the marker in every 3rd line, every 61st lost", 61, true, 3, -1, -1},
        // Odd lines begin 3792 bits (half a frame's stream) past a frame boundary, less the
        // lead: the frame then begins 1, 2 or 3 whole bytes (and some bits) into them.
        {"frames lost from 1 byte into a line", 0, false, 0, 3792 - 11, 4},
        {"frames lost from 2 bytes into a line", 0, true, 0, 3792 - 16, 4},
        {"frames lost from 3 bytes into a line", 0, false, 0, 3792 - 29, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = "MN2_";
        spec.stamp = "2019-07-15_123456";
        spec.payload = "msumr";
        spec.cadus = 1500;  // about 120 lines
        // A pass whose first frame the search spends on finding it begins with a short line,
        // and there the search may find a marker among the samples first: with the marker,
        // the pass is found from its first frame on.
        spec.noiseBefore = c.markerEvery ? 0 : 5000;
        spec.noiseAfter = 3000;
        spec.dropEvery = c.dropEvery;
        spec.msuMrMarkerEvery = c.markerEvery;
        spec.msuMrLeadBits = c.leadBits;
        if (c.manchester) spec.lineCode = capgen::ManchesterCode;
        if (c.leadBits >= 0) {
            for (uint64_t n : {15, 41, 67, 93}) {
                const uint64_t head = capgen::MsuMrLineCadu(spec, n, 0), lost = capgen::MsuMrLineCadu(spec, n, 31);
                ASSERT_EQ(capgen::MsuMrLineCadu(spec, n, 7), head);  // the line's first byte arrives
                ASSERT_EQ(lost, head + 1);
                spec.dropCadus.push_back(lost);
            }
        }
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        const CorvanaResult r = RunCorvana({QString::fromStdString(capgen::CaptureFileName(spec)), "RS_y", "DR_y",
                                            spec.lineCode ? "MN_y" : "MN_n"},
                                           QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const Bytes product = ReadBytes(dir.file("2019-07-15_1234_MN2.dat"));
        ASSERT_EQ(product.size() % kDatRecord, 0u);
        ASSERT_GT(product.size(), kDatRecord);

        const PassLines pass{spec, capgen::MsuMrLineCadu, capgen::kMsuMrLineBytes};
        std::vector<uint64_t> lines;
        // The first line read becomes the header record.
        for (size_t k = 1; k < product.size() / kDatRecord; ++k) {
            const uint8_t* record = product.data() + k * kDatRecord;
            const int samples = 6 * capgen::kMsuMrPixels;
            const uint64_t n = VoteLine(samples, [&](int s) {
                const int c = s % 6, x = s / 6;
                return ((DatSample(record, c, x) + 2048 - (5 * x + 170 * c) % 1024) * 683) & 1023;
            });
            lines.push_back(n);
            if (capgen::MsuMrLineCadu(spec, n, 8 * capgen::kMsuMrLineBytes - 1) >= spec.cadus) continue;  // ends in noise
            for (int s = 0; s < samples; ++s) {
                const int ch = s % 6, x = s / 6;
                ASSERT_EQ(DatSample(record, ch, x), capgen::MsuMrSample(n, ch, x, c.markerEvery))
                    << "line " << n << " channel " << ch << " pixel " << x;
            }
        }
        pass.checkSequence(lines, [&](uint64_t n) { return pass.whole(n); });
        if (c.shortLines == 0) {
            EXPECT_FALSE(Contains(r.out, "Short lines dropped")) << r.out;
        } else if (c.shortLines > 0) {
            EXPECT_TRUE(Contains(r.out, "Short lines dropped: " + std::to_string(c.shortLines) + "\n")) << r.out;
        }
    }
}

// A bit error in a line's sync costs nothing: every line of the pass is in the product, exact
// apart from the damaged sync bits, where one to three syncs in a row were damaged at their
// start, middle or end, at several bit offsets of the lines in the stream; also next to a line
// that lost bytes, which alone is dropped, and at the pass's first lines.
TEST(LineSyncEndToEnd, LinesWhoseSyncWasDamagedAreKeptExact) {
    // Bytes lost from the middle of line `line` on (Meteor-M: one frame; FY-3: a fade of 145
    // lines, past the bound the frame count fills), and the syncs damaged next to the short
    // line that is left: 0 its own (in its first byte), d the d-th line's after the loss, -d
    // the d-th line's before the short line.
    struct Loss {
        uint64_t line;
        std::vector<int> damaged;
    };
    const struct {
        const char* payload;
        bool manchester;
        int lineOffset;  // bits into a byte of the instrument stream where the lines begin
        std::vector<Loss> losses = {};
        int firstDamaged = 0;  // the pass's first lines whose syncs have 1, 2, 3 bits wrong
    } cases[] = {
        {"fy3", false, 0}, {"fy3", false, 2}, {"fy3", false, 7},
        {"msumr", true, 0}, {"msumr", true, 3}, {"msumr", false, 0}, {"msumr", false, 7},
        {"msumr", true, 5, {{8, {0}}, {16, {1}}, {24, {2}}, {32, {1, 2}}, {40, {0, 1}}, {48, {0, 2}}}},
        {"msumr", false, 1, {{8, {0}}, {16, {1}}, {24, {2}}, {32, {1, 2}}, {40, {0, 1}}, {48, {0, 2}}}},
        {"msumr", true, 2, {{8, {-1, 0}}, {16, {-2, -1, 0}}, {24, {-1, 1}}}},
        {"msumr", false, 4, {{8, {-1, 0}}, {16, {-2, -1, 0}}, {24, {-1, 1}}}},
        {"fy3", false, 3, {{10, {0, 1}}}},
        {"fy3", false, 6, {{10, {1, 2}}}},
        {"fy3", false, 5, {{10, {-2, -1, 0}}}},
        {"fy3", false, 3, {}, 1}, {"fy3", false, 6, {}, 3},
        {"msumr", true, 6, {}, 3}, {"msumr", false, 1, {}, 2},
    };
    for (const auto& c : cases) {
        const bool fy3 = std::string(c.payload) == "fy3";
        SCOPED_TRACE(std::string(c.payload) + (c.manchester ? ", Manchester" : "") + ", lines " +
                     std::to_string(c.lineOffset) + " bits into a byte" + (c.losses.empty() ? "" : ", bytes lost") +
                     (c.firstDamaged ? ", the first lines' syncs damaged" : ""));
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = fy3 ? "FY3C_" : "MN2_";
        spec.stamp = "2019-07-15_123456";
        spec.payload = c.payload;
        spec.vcid = 5;
        spec.noiseBefore = 5000;
        spec.noiseAfter = 3000;
        if (c.manchester) spec.lineCode = capgen::ManchesterCode;
        // A line begins at bit 2 of an FY-3 frame sync, at bit 0 of the Meteor-M marker.
        const int firstBit = fy3 ? 2 : 0;
        (fy3 ? spec.fy3LeadBits : spec.msuMrLeadBits) = 16 + c.lineOffset - firstBit;
        spec.cadus = fy3 ? 2100 : 800;  // about 60 lines
        const auto lineCadu = fy3 ? capgen::Fy3LineCadu : capgen::MsuMrLineCadu;
        const size_t lineBytes = fy3 ? capgen::kFy3LineBytes : capgen::kMsuMrLineBytes;
        // Bits of the sync (0: the first sent): a line's first, the middle one, the last one,
        // one the search compares at every offset, and one of those in the line's first byte.
        const int start = firstBit, middle = fy3 ? 30 : 16, end = fy3 ? 59 : 31, p = firstBit + 10,
                  head = firstBit + 7;
        if (c.losses.empty()) {
            spec.lineSyncErrors = {{10, start}, {16, middle}, {22, end},                   // one
                                   {28, p}, {29, p + 5},                                 // two in a row
                                   {35, p + 7}, {36, p}, {37, p + 2},                    // three in a row
                                   {44, p}, {46, p + 1}};                                // every other
            if (fy3) spec.lineSyncErrors.insert(spec.lineSyncErrors.end(), {{50, 0}, {51, 1}});  // before the line
        }
        // The search then finds the pass from its first frame on, and line n has n + 1 bits
        // wrong, all in the pattern the search compares.
        if (c.firstDamaged) spec.noiseBefore = 0;
        for (int n = 0; n < c.firstDamaged; ++n)
            for (int j = 0; j <= n; ++j) spec.lineSyncErrors.push_back({uint64_t(n), p + 3 * j});
        for (const Loss& loss : c.losses) {
            const uint64_t from = lineCadu(spec, loss.line, 8 * lineBytes / 2);
            // FY-3: the fade ends 4000 bytes before the end of the line 145 lines on; the
            // short line is this line's head and that line's tail.
            const uint64_t to = fy3 ? lineCadu(spec, loss.line + 145, 8 * (lineBytes - 4000)) : from + 1;
            ASSERT_GT(from, lineCadu(spec, loss.line, 8 * 8));  // the sync arrives
            for (uint64_t i = from; i < to; ++i) spec.dropCadus.push_back(i);
            const uint64_t after = loss.line + (fy3 ? 145 : 0);
            ASSERT_LE(to, lineCadu(spec, after + 1, 0));
            // More frames of the channel than the count fills (every eighth CADU is idle).
            if (fy3) {
                ASSERT_GT((to - from) * 7 / 8, 4100u);
            }
            for (int d : loss.damaged)
                spec.lineSyncErrors.push_back(d > 0   ? capgen::CaptureSpec::SyncBitError{after + d, d == 1 ? p : end}
                                              : d < 0 ? capgen::CaptureSpec::SyncBitError{loss.line + d, p}
                                                      : capgen::CaptureSpec::SyncBitError{loss.line, head});
            spec.cadus += to - from;
        }
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        QStringList args = {QString::fromStdString(capgen::CaptureFileName(spec))};
        if (!fy3) args << "RS_y" << "DR_y" << (c.manchester ? "MN_y" : "MN_n");
        const CorvanaResult r = RunCorvana(args, QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // Each loss leaves one short line in the stream (FY-3: the head of one and the tail
        // of another), and nothing else is dropped.
        if (c.losses.empty()) {
            EXPECT_FALSE(Contains(r.out, "Short lines dropped")) << r.out;
        } else {
            EXPECT_TRUE(Contains(r.out, "Short lines dropped: " + std::to_string(c.losses.size()) + "\n")) << r.out;
        }

        // The DAT header takes the first line read: Meteor-M's product shows lines from the
        // second on.
        PassLines pass{spec, lineCadu, lineBytes};
        if (c.firstDamaged) pass.firstLine = fy3 ? 0 : 1;
        const auto lostBytes = [&](uint64_t n) {
            for (uint64_t i = lineCadu(spec, n, 0); i <= lineCadu(spec, n, 8 * lineBytes - 1); ++i)
                if (capgen::IsDroppedCadu(spec, i)) return true;
            return false;
        };
        for (const auto& e : spec.lineSyncErrors)
            ASSERT_TRUE(pass.whole(e.line) || lostBytes(e.line) || e.line < pass.firstLine) << e.line;
        std::vector<uint64_t> lines;
        if (fy3) {
            const Bytes product = ReadBytes(dir.file("FY3C_2019-07-15_1234.C10"));
            ASSERT_EQ(product.size() % kC10Frame, 0u);
            Bytes line(capgen::kFy3LineBytes);
            for (size_t k = 0; k < product.size() / kC10Frame; ++k) {
                const uint8_t* f = product.data() + k * kC10Frame;
                const uint64_t n = VoteLine(capgen::kFy3ImageWords, [&](int w) {
                    return ((C10Word(f, w) + 1024 - (7 * w) % 1024) * 931) & 1023;
                });
                lines.push_back(n);
                ASSERT_FALSE(lostBytes(n)) << "line " << n;
                if (!pass.whole(n)) continue;
                // The line's bytes from the image on; its last two bits are the next line's
                // first two sync bits.
                capgen::BuildFy3Line(n, line.data());
                for (const auto& e : spec.lineSyncErrors)
                    if (e.line == n + 1 && e.bit < 2) line.back() ^= static_cast<uint8_t>(0x02 >> e.bit);
                ASSERT_TRUE(std::equal(line.begin() + capgen::kFy3ImageOffset, line.end(), f + 2000)) << "line " << n;
                ASSERT_TRUE(std::equal(line.begin() + capgen::kFy3TimeOffset + 1, line.begin() + capgen::kFy3TimeOffset + 4,
                                       f + 12)) << "line " << n;
            }
        } else {
            const Bytes product = ReadBytes(dir.file("2019-07-15_1234_MN2.dat"));
            ASSERT_EQ(product.size() % kDatRecord, 0u);
            const int samples = 6 * capgen::kMsuMrPixels;
            for (size_t k = 1; k < product.size() / kDatRecord; ++k) {  // record 0 is the header
                const uint8_t* record = product.data() + k * kDatRecord;
                const uint64_t n = VoteLine(samples, [&](int s) {
                    const int ch = s % 6, x = s / 6;
                    return ((DatSample(record, ch, x) + 2048 - (5 * x + 170 * ch) % 1024) * 683) & 1023;
                });
                lines.push_back(n);
                ASSERT_FALSE(lostBytes(n)) << "line " << n;
                if (!pass.whole(n)) continue;
                for (int s = 0; s < samples; ++s)
                    ASSERT_EQ(DatSample(record, s % 6, s / 6), capgen::MsuMrSample(n, s % 6, s / 6))
                        << "line " << n << " sample " << s;
            }
        }
        pass.checkSequence(lines, [&](uint64_t n) { return pass.whole(n); });
    }
}
