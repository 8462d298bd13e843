// Generated MetOp passes that lost frames and carry frames beyond repair, through the
// unattended program: every scan line whose frames all arrived is exact, a line that lost
// part of its packet holds its own bytes that arrived and zeros, never another line's,
// and no line that arrived whole is missing.
#include "corvana_process.h"
#include "metop_time.h"
#include "scratch_dir.h"

#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/metop_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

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
    struct Line {
        uint64_t n;
        size_t start, end;          // in `zones`
    };
    std::vector<Line> lines;

    PassModel(const capgen::CaptureSpec& spec, int apid) {
        auto payload = capgen::MakeMetopPayload(spec);
        uint8_t frame[capgen::kFrameSize];
        for (uint64_t i = 0; i < spec.cadus; ++i) {
            payload->next(frame);
            if ((frame[1] & 0x3F) != spec.vcid) continue;
            zones.insert(zones.end(), frame + 10, frame + 10 + kZone);
            lost.push_back(capgen::IsDroppedCadu(spec, i));
            bad.push_back(capgen::IsBadCadu(spec, i));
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
    bool arrivedWhole(const Line& l) const {
        const auto [first, closing] = span(l);
        if (closing + 2 >= mpdus()) return false;  // too near the end of the pass to be closed
        for (size_t m = first; m <= closing; ++m)
            if (lost[m] || bad[m]) return false;
        return true;
    }
    // The MPDUs of a line that came beyond repair.
    std::vector<size_t> badMpdus(const Line& l) const {
        std::vector<size_t> out;
        const auto [first, closing] = span(l);
        for (size_t m = first; m <= closing; ++m)
            if (bad[m]) out.push_back(m);
        return out;
    }
    // The packet's bytes that came in MPDUs that were not lost, in order, and for each
    // whether its MPDU was beyond repair (then any value may have arrived). A frame beyond
    // repair may also be as good as lost (its channel or pointer damaged): `skip` are
    // taken as lost.
    void arrived(const Line& l, const std::vector<size_t>& skip, Bytes& bytes, std::vector<bool>& fromBad) const {
        bytes.clear();
        fromBad.clear();
        for (size_t k = l.start; k < l.end; ++k) {
            const size_t m = k / kZone;
            if (lost[m] || std::find(skip.begin(), skip.end(), m) != skip.end()) continue;
            bytes.push_back(zones[k]);
            fromBad.push_back(bad[m]);
        }
    }
};

std::optional<size_t> LineOf(const uint8_t* frame, const PassModel& model) {
    for (size_t i = 0; i < model.lines.size(); ++i)
        if (std::equal(frame + 10, frame + 15, HptTimeBytes(model.lines[i].n).begin())) return i;
    return std::nullopt;
}

}  // namespace

TEST(MetopImpairedEndToEnd, LostAndUncorrectableFramesCostOnlyTheirOwnLines) {
    const struct {
        const char* name;
        uint64_t dropEvery, badEvery;
        bool night;
    } cases[] = {
        {"every 97th lost", 97, 0, false},
        {"every 50th lost, every 70th beyond repair", 50, 70, false},
        {"every 150th lost, every 53rd beyond repair, night", 150, 53, true},
        {"every 61st lost, night", 61, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = "MetopA_";
        spec.stamp = "2019-12-31_235958";
        spec.payload = "metop";
        spec.cadus = 1500;
        spec.dropEvery = c.dropEvery;
        spec.badEvery = c.badEvery;
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());
        const int apid = c.night ? 104 : 103;
        const PassModel model(spec, apid);
        ASSERT_GE(model.lines.size(), 30u);

        QStringList args = {QString::fromStdString(capgen::CaptureFileName(spec))};
        if (c.night) args << "DR_n" << "RS_y" << "MN_n" << "MET_n";
        const CorvanaResult r = RunCorvana(args, QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const Bytes product = ReadBytes(dir.file("2019-12-31_2359_M02.hpt"));
        ASSERT_EQ(product.size() % kHptFrame, 0u);

        std::map<size_t, const uint8_t*> frames;  // by line, in product order
        size_t unknown = 0, damaged = 0, zeroTails = 0;
        std::optional<size_t> previous;
        Bytes packet(capgen::kMetopPacketBytes), arrived;
        std::vector<bool> fromBad;
        for (size_t k = 0; k < product.size() / kHptFrame; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const uint8_t* f = product.data() + k * kHptFrame;
            const std::optional<size_t> i = LineOf(f, model);
            if (!i) {  // a header from a frame beyond repair: only then may a time be unknown
                ++unknown;
                continue;
            }
            EXPECT_TRUE(!previous || *i > *previous) << "lines in order, each once";
            previous = i;
            frames[*i] = f;
            const PassModel::Line& line = model.lines[*i];
            if (model.arrivedWhole(line)) {
                capgen::BuildMetopPacket(apid, line.n, packet.data());
                EXPECT_TRUE(std::equal(f + kFrameSamples, f + kFrameSamples + capgen::kMetopSampleBytes,
                                       packet.begin() + capgen::kMetopSampleOffset))
                    << "line " << line.n << " arrived whole";
                continue;
            }
            // Damaged: up to its last non-zero sample the frame holds the packet's own bytes
            // as they arrived (those of a frame beyond repair may differ, or be missing as
            // if lost), then zeros.
            ++damaged;
            size_t own = capgen::kMetopSampleBytes;
            while (own > 0 && f[kFrameSamples + own - 1] == 0) --own;
            zeroTails += own < capgen::kMetopSampleBytes - 100;
            const std::vector<size_t> bad = model.badMpdus(line);
            bool matches = false;
            for (size_t skipMask = 0; skipMask < (size_t{1} << bad.size()) && !matches; ++skipMask) {
                std::vector<size_t> skip;
                for (size_t b = 0; b < bad.size(); ++b)
                    if (skipMask >> b & 1) skip.push_back(bad[b]);
                model.arrived(line, skip, arrived, fromBad);
                matches = capgen::kMetopSampleOffset + own <= arrived.size();
                for (size_t j = 0; j < own && matches; ++j) {
                    const size_t at = capgen::kMetopSampleOffset + j;
                    matches = fromBad[at] || f[kFrameSamples + j] == arrived[at];
                }
            }
            EXPECT_TRUE(matches) << "line " << line.n << " holds bytes that did not arrive in its packet";
        }
        // No line that arrived whole is missing.
        size_t whole = 0, badHeaders = 0;
        for (size_t i = 0; i < model.lines.size(); ++i) {
            if (model.arrivedWhole(model.lines[i])) {
                ++whole;
                EXPECT_TRUE(frames.count(i)) << "line " << model.lines[i].n << " arrived whole but is missing";
            }
            badHeaders += model.bad[model.span(model.lines[i]).first];
        }
        EXPECT_LE(unknown, badHeaders);
        EXPECT_GT(whole, model.lines.size() / 2);
        EXPECT_GT(damaged, 0u);
        if (c.badEvery == 0) {
            EXPECT_EQ(unknown, 0u);
            EXPECT_GT(zeroTails, 0u) << "a packet closed early shows as a zero tail";
        }
        EXPECT_TRUE(r.out.find("HPT file created done!  " + std::to_string(product.size() / kHptFrame) +
                               " lines found.") != std::string::npos);
    }
}
