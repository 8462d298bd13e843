// Generated MetOp passes that lost frames, carry frames beyond repair, errors, inverted
// polarity and a bit offset, through the unattended program: the frame count puts a lost
// MPDU where a frame was lost, so every scan line whose packet header arrived is in the
// product, in order and once, with its own bytes at their own places and zeros where
// frames were lost.
#include "corvana_process.h"
#include "scratch_dir.h"

#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/metop_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kHptFrame = 13864;
constexpr size_t kZone = 882;         // packet zone of an MPDU
constexpr size_t kFrameSamples = 937; // where a frame's samples begin

// The pass as the generator sent it, read back independently of the processor: the AVHRR
// channel's MPDUs in order with what happened to each, and where the packets of the kept
// APID lie in their zones.
struct PassModel {
    Bytes zones;                    // the channel's packet zones laid end to end
    std::vector<bool> lost, bad;    // per MPDU of the channel
    std::vector<uint64_t> cadu;     // per MPDU of the channel: its CADU
    struct Line {
        uint64_t n;
        size_t start, end;          // in `zones`
    };
    std::vector<Line> lines;
    // Packets whose first MPDU came before this CADU are left out: the search may spend the
    // pass's first frames on the polarity.
    uint64_t firstCadu = 4;

    PassModel(const capgen::CaptureSpec& spec, int apid) {
        auto payload = capgen::MakeMetopPayload(spec);
        uint8_t frame[capgen::kFrameSize];
        for (uint64_t i = 0; i < spec.cadus; ++i) {
            payload->next(frame);
            if ((frame[1] & 0x3F) != spec.vcid) continue;
            zones.insert(zones.end(), frame + 10, frame + 10 + kZone);
            lost.push_back(capgen::IsDroppedCadu(spec, i));
            bad.push_back(capgen::IsBadCadu(spec, i));
            cadu.push_back(i);
        }
        // The stream begins with a header at the first zone's first byte; packets follow
        // each other without gaps.
        uint64_t n = 0;
        for (size_t at = 0; at + 6 <= zones.size();) {
            const size_t end = at + (zones[at + 4] << 8 | zones[at + 5]) + 7;
            if (end > zones.size()) break;
            if ((zones[at] & 7) * 256 + zones[at + 1] == apid) lines.push_back({n++, at, end});
            at = end;
        }
    }
    size_t mpdus() const { return lost.size(); }
    // MPDUs from the one holding the header up to the one in which the next header begins.
    std::pair<size_t, size_t> span(const Line& l) const { return {l.start / kZone, l.end / kZone}; }
    bool badIn(size_t first, size_t last) const {
        for (size_t m = first; m <= last && m < mpdus(); ++m)
            if (bad[m]) return true;
        return false;
    }
    // Its header arrived, nothing of it came beyond repair (whose pointer or header may say
    // anything), and the MPDU that closes it arrived or is followed by one that did.
    bool mustBeKept(const Line& l) const {
        const auto [first, closing] = span(l);
        const size_t headerEnd = (l.start + 5) / kZone;
        const bool closed = std::find(lost.begin() + static_cast<long>(closing), lost.end(), false) != lost.end();
        return cadu[first] >= firstCadu && closing < mpdus() && closed && !lost[first] && !lost[headerEnd] &&
               !badIn(first > 0 ? first - 1 : 0, closing);
    }
    // Whether a byte of its samples was lost where it can be told.
    bool lostSamples(const Line& l) const {
        const size_t from = l.start + capgen::kMetopSampleOffset, to = from + capgen::kMetopSampleBytes - 1;
        for (size_t m = from / kZone; m <= to / kZone; ++m)
            if (lost[m] && !uncertain(m)) return true;
        return false;
    }
    // A byte of a line may be anything where an MPDU beyond repair carried it, or where a lost
    // one next to such an MPDU was (a wrong count may have put the one beyond repair in its
    // place).
    bool uncertain(size_t m) const {
        return bad[m] || (lost[m] && ((m > 0 && bad[m - 1]) || (m + 1 < mpdus() && bad[m + 1])));
    }
};

// Which scan line a frame carries: the known image's words vote (line numbers are below
// 1024 in these passes), so that a line with zeros in places is still told. -1 when no
// line has a clear majority (a packet made of a frame beyond repair).
int64_t VoteLine(const uint8_t* frame, int apid) {
    std::map<uint64_t, int> votes;
    for (int w = 0; w < capgen::kMetopImageWords; w += 250) {
        const size_t bit = 10 * size_t(w);
        const uint8_t* p = frame + kFrameSamples + bit / 8;
        const unsigned word = (((unsigned(p[0]) << 8) | p[1]) >> (6 - bit % 8)) & 0x3FF;
        ++votes[((word + 2048 - (5 * w + (apid == 104 ? 512 : 0)) % 1024) * 683) & 1023];
    }
    const auto best = std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return best->second >= 10 ? static_cast<int64_t>(best->first) : -1;
}

// The channel's frames the frame count shows lost: those missing between the first and the
// last that arrived.
int64_t FramesShownLost(const PassModel& model) {
    const auto first = std::find(model.lost.begin(), model.lost.end(), false);
    const auto last = std::find(model.lost.rbegin(), model.lost.rend(), false).base();
    return first < last ? std::count(first, last, true) : 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(MetopImpairedEndToEnd, LostFramesCostOnlyTheirOwnBytes) {
    const struct {
        const char* what;
        uint64_t dropEvery, badEvery;
        int errors;
        bool inverted;
        uint32_t leadBits;
        bool night;
        std::vector<uint64_t> drop = {}, repeat = {};  // CADUs lost, sent twice
        uint64_t cadus = 1500;
        uint64_t noiseBefore = 3000;  // 0: the search finds the first CADU
    } cases[] = {
        {"every 17th lost", 17, 0, 0, false, 0, false},
        {"every 50th lost, every 70th beyond repair", 50, 70, 8, true, 5, false},
        {"every 97th lost, by night", 97, 0, 16, false, 3, true},
        {"every 150th lost, every 53rd beyond repair", 150, 53, 0, true, 7, true},
        {"every 31st lost", 31, 0, 8, true, 2, false},
        {"frames 0, 2 and 4 lost", 0, 0, 8, false, 0, false, {0, 2, 4}, {}, 1500, 0},
        {"frames 1 and 4 lost", 0, 0, 0, false, 0, false, {1, 4}, {}, 1500, 0},
        // The packet of line 38 is closed by the pointer of the last CADU, 1522.
        {"the frame before the last lost", 0, 0, 8, false, 0, false, {1521}, {}, 1523},
        {"frames before each of the last two lost", 0, 0, 0, false, 0, false, {1518, 1521}, {}, 1523},
        {"the first, a middle and the last frame sent twice", 0, 0, 8, false, 0, false, {}, {0, 600, 1522}, 1523, 0},
        {"a frame sent twice, the next lost, every 41st lost", 41, 0, 0, false, 0, true, {817}, {816}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = "MetopA_";
        spec.stamp = "2019-12-31_235958";
        spec.payload = "metop";
        spec.cadus = c.cadus;
        spec.noiseBefore = c.noiseBefore;
        spec.leadBits = c.leadBits;
        spec.inverted = c.inverted;
        spec.errors = c.errors;
        spec.noiseAfter = 2000;
        spec.dropEvery = c.dropEvery;
        spec.badEvery = c.badEvery;
        spec.dropCadus = c.drop;
        spec.repeatCadus = c.repeat;
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());
        const int apid = c.night ? 104 : 103;
        PassModel model(spec, apid);
        ASSERT_GE(model.lines.size(), 30u);
        if (!c.inverted && !c.noiseBefore) model.firstCadu = 0;

        QStringList args = {QString::fromStdString(capgen::CaptureFileName(spec))};
        if (c.night) args << "DR_n" << "RS_y" << "MN_n" << "MET_n";
        const CorvanaResult r = RunCorvana(args, QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const Bytes product = ReadBytes(dir.file("2019-12-31_2359_M02.hpt"));
        ASSERT_EQ(product.size() % kHptFrame, 0u);
        EXPECT_TRUE(Contains(r.out, "HPT file created done!  " + std::to_string(product.size() / kHptFrame) +
                                        " lines found."));

        std::vector<int64_t> lines;
        size_t unknown = 0, withZeros = 0;
        Bytes packet(capgen::kMetopPacketBytes);
        for (size_t k = 0; k < product.size() / kHptFrame; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const uint8_t* f = product.data() + k * kHptFrame;
            const int64_t n = VoteLine(f, apid);
            if (n < 0 || static_cast<size_t>(n) >= model.lines.size()) {
                ++unknown;
                continue;
            }
            if (!lines.empty()) {
                EXPECT_GT(n, lines.back()) << "lines in order, each once";
            }
            lines.push_back(n);
            const PassModel::Line& line = model.lines[n];
            capgen::BuildMetopPacket(apid, line.n, packet.data());
            // The samples: the packet's own where their MPDU arrived, zeros where it was
            // lost. Past an MPDU beyond repair anything goes: its pointer may have closed the
            // packet early or left its zone out.
            bool zeros = false;
            for (size_t j = 0; j < capgen::kMetopSampleBytes; ++j) {
                const size_t at = capgen::kMetopSampleOffset + j;
                const size_t m = (line.start + at) / kZone;
                if (model.bad[m]) break;
                if (model.uncertain(m)) continue;
                zeros |= model.lost[m];
                ASSERT_EQ(f[kFrameSamples + j], model.lost[m] ? 0 : packet[at]) << "line " << line.n << " sample byte " << j;
            }
            withZeros += zeros;
        }
        // Every line whose header arrived, and among them those that lost samples show zeros.
        size_t kept = 0, zerosDue = 0;
        for (size_t i = 0; i < model.lines.size(); ++i)
            if (model.mustBeKept(model.lines[i])) {
                ++kept;
                zerosDue += model.lostSamples(model.lines[i]);
                EXPECT_TRUE(std::find(lines.begin(), lines.end(), static_cast<int64_t>(i)) != lines.end())
                    << "line " << model.lines[i].n << ": its header arrived";
            }
        EXPECT_GT(kept, model.lines.size() / 2);
        EXPECT_GE(withZeros, zerosDue);
        if (c.badEvery == 0) {
            EXPECT_EQ(unknown, 0u);
            const int64_t shown = FramesShownLost(model);
            EXPECT_EQ(Contains(r.out, "Frames lost: "), shown > 0) << r.out;
            if (shown > 0) {
                EXPECT_TRUE(Contains(r.out, "Frames lost: " + std::to_string(shown) + "\n")) << r.out;
            }
        } else {
            EXPECT_LE(unknown, spec.cadus / c.badEvery);
        }
    }
}
