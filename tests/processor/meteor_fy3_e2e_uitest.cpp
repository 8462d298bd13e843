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

// What a pass's product must show, line by line: `carried(n)` says whether the line that
// arrived in the CADUs carrying bits [from, to] of line n may differ from the known image
// there (a CADU beyond repair carried them), `whole(n)` whether all of line n arrived.
struct PassLines {
    const capgen::CaptureSpec& spec;
    uint64_t (*cadu)(const capgen::CaptureSpec&, uint64_t line, uint64_t bit);
    size_t lineBytes;

    bool damagedAt(uint64_t n, uint64_t from, uint64_t to) const {
        for (uint64_t i = cadu(spec, n, from); i <= cadu(spec, n, to); ++i)
            if (capgen::IsBadCadu(spec, i)) return true;
        return false;
    }
    // Every CADU of the line arrived intact. The first two lines are left out: the search
    // may spend the first CADU on the polarity, and the DAT header takes the first line.
    bool whole(uint64_t n) const {
        const uint64_t first = cadu(spec, n, 0), last = cadu(spec, n, 8 * lineBytes - 1);
        if (n < 2 || last + 1 >= spec.cadus) return false;
        for (uint64_t i = first; i <= last; ++i)
            if (capgen::IsBadCadu(spec, i) || capgen::IsDroppedCadu(spec, i)) return false;
        return true;
    }
    // The lines of the product in order: increasing, and every whole line among them.
    void checkSequence(const std::vector<uint64_t>& lines) const {
        for (size_t k = 1; k < lines.size(); ++k) ASSERT_LT(lines[k - 1], lines[k]) << "product line " << k;
        size_t wholeLines = 0;
        for (uint64_t n = 0; cadu(spec, n, 0) < spec.cadus; ++n)
            if (whole(n)) {
                ++wholeLines;
                EXPECT_TRUE(std::find(lines.begin(), lines.end(), n) != lines.end()) << "whole line " << n << " lost";
            }
        EXPECT_GE(wholeLines, 20u);
    }
};

struct Impairment {
    uint64_t dropEvery, badEvery;
};

}  // namespace

// Frames lost and frames beyond repair: every line that arrived whole is in the product,
// exact; a line that did not is dropped or holds only its own bytes, wrong only where a
// frame beyond repair carried them.
TEST(Fy3EndToEnd, ImpairedPassesKeepEveryWholeLineAndMixNoLines) {
    for (const Impairment imp : {Impairment{50, 0}, Impairment{97, 150}, Impairment{150, 61}}) {
        SCOPED_TRACE("drop every " + std::to_string(imp.dropEvery) + ", bad every " + std::to_string(imp.badEvery));
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = "FY3C_";
        spec.stamp = "2019-07-15_123456";
        spec.payload = "fy3";
        spec.vcid = 5;
        spec.cadus = 3000;  // about 90 lines
        spec.noiseBefore = 4000;
        spec.leadBits = 3;
        spec.noiseAfter = 3000;
        spec.dropEvery = imp.dropEvery;
        spec.badEvery = imp.badEvery;
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        const CorvanaResult r = RunCorvana({QString::fromStdString(capgen::CaptureFileName(spec))},
                                           QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const Bytes product = ReadBytes(dir.file("FY3C_2019-07-15_1234.C10"));
        ASSERT_EQ(product.size() % kC10Frame, 0u);

        const PassLines pass{spec, capgen::Fy3LineCadu, capgen::kFy3LineBytes};
        std::vector<uint64_t> lines;
        Bytes line(capgen::kFy3LineBytes);
        for (size_t k = 0; k < product.size() / kC10Frame; ++k) {
            const uint8_t* f = product.data() + k * kC10Frame;
            const uint64_t n = VoteLine(capgen::kFy3ImageWords, [&](int w) {
                return ((C10Word(f, w) + 1024 - (7 * w) % 1024) * 931) & 1023;
            });
            lines.push_back(n);
            const uint32_t ms = capgen::Fy3LineMillisecond(n);
            const uint8_t time[4] = {static_cast<uint8_t>(0x28 | ((ms >> 24) & 7)), static_cast<uint8_t>(ms >> 16),
                                     static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms)};
            if (!std::equal(time, time + 4, f + 11)) {
                EXPECT_TRUE(pass.damagedAt(n, 8 * capgen::kFy3TimeOffset, 8 * capgen::kFy3TimeOffset + 31))
                    << "line " << n << ": another time";
            }
            // The frame carries the line's bytes from the image on.
            capgen::BuildFy3Line(n, line.data());
            for (size_t j = capgen::kFy3ImageOffset; j < capgen::kFy3LineBytes; ++j) {
                if (f[2000 + j - capgen::kFy3ImageOffset] == line[j]) continue;
                ASSERT_TRUE(pass.damagedAt(n, 8 * j, 8 * j + 7)) << "line " << n << " byte " << j;
            }
        }
        pass.checkSequence(lines);
    }
}

TEST(MeteorEndToEnd, ImpairedPassesKeepEveryWholeLineAndMixNoLines) {
    for (const Impairment imp : {Impairment{50, 0}, Impairment{97, 0}, Impairment{150, 0}}) {
        SCOPED_TRACE("drop every " + std::to_string(imp.dropEvery));
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = "MN2_";
        spec.stamp = "2019-07-15_123456";
        spec.payload = "msumr";
        spec.cadus = 1500;  // about 120 lines
        spec.noiseBefore = 5000;
        spec.noiseAfter = 3000;
        spec.dropEvery = imp.dropEvery;
        if (imp.dropEvery != 97) spec.lineCode = capgen::ManchesterCode;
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
            for (int s = 0; s < samples; ++s) {
                const int c = s % 6, x = s / 6;
                if (DatSample(record, c, x) == capgen::MsuMrSample(n, c, x)) continue;
                const uint64_t bit = 8 * (capgen::kMsuMrImageOffset + 30 * uint64_t(x / 4) + 5 * c) + 10 * (x % 4);
                ASSERT_TRUE(pass.damagedAt(n, bit, bit + 9)) << "line " << n << " channel " << c << " pixel " << x;
            }
        }
        pass.checkSequence(lines);
    }
}
