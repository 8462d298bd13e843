// Generated MetOp captures through the unattended program: the product of each satellite,
// named after the capture, with the known image and times of the kept APID.
#include "corvana_process.h"
#include "metop_time.h"
#include "scratch_dir.h"

#include "tools/capgen/capture.h"
#include "tools/capgen/metop_payload.h"

#include <gtest/gtest.h>

#include <optional>

using namespace corvana::testing;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kHptFrame = 13864;

// The scan line a frame belongs to, told by its time.
std::optional<uint64_t> LineOf(const uint8_t* frame) {
    for (uint64_t n = 0; n < 64; ++n)
        if (std::equal(frame + 10, frame + 15, HptTimeBytes(n).begin())) return n;
    return std::nullopt;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(MetopEndToEnd, CapturesBecomeHptProductsWithTheImage) {
    const struct {
        const char* prefix;
        bool night;          // "MET_n" on the command line
        const char* product;
    } cases[] = {
        {"MetopA_", false, "2019-12-31_2359_M02.hpt"},
        {"MetopB_", false, "MetopB_2019-12-31_2359_M03.hpt"},
        {"MetopC_", false, "MetopC_2019-12-31_2359_M04.hpt"},
        {"MetopA_", true, "2019-12-31_2359_M02.hpt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + (c.night ? " night" : " day"));
        ScratchDir dir;
        capgen::CaptureSpec spec;
        spec.prefix = c.prefix;
        spec.stamp = "2019-12-31_235958";
        spec.payload = "metop";
        spec.cadus = 720;         // 18 scan lines and a bit, other channels included
        spec.noiseBefore = 3000;
        spec.leadBits = 13;       // the frames start at a bit offset
        spec.inverted = true;
        spec.errors = 10;         // corrected by the Reed-Solomon stage
        spec.noiseAfter = 2000;
        const std::string name = capgen::CaptureFileName(spec);
        ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.path().string()).empty());

        QStringList args = {QString::fromStdString(name)};
        if (c.night) args << "DR_n" << "RS_y" << "MN_n" << "MET_n";
        const CorvanaResult r = RunCorvana(args, QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

        const Bytes product = ReadBytes(dir.file(c.product));
        ASSERT_EQ(product.size() % kHptFrame, 0u);
        const size_t lines = product.size() / kHptFrame;
        ASSERT_GE(lines, 16u) << r.out;
        EXPECT_TRUE(Contains(r.out, "HPT file created done!  " + std::to_string(lines) + " lines found."));
        EXPECT_TRUE(Contains(r.out, "Finally, output file is '" + dir.file(c.product) + "'"));
        EXPECT_TRUE(Contains(r.out, c.night ? "source packets of APID 104." : "source packets of APID 103."));

        // Finding the inverted polarity costs the pass's first frame, and with it the
        // first packet: the product begins with scan line 0 or 1.
        const std::optional<uint64_t> first = LineOf(product.data());
        ASSERT_TRUE(first.has_value());
        EXPECT_LE(*first, 1u);
        Bytes packet(capgen::kMetopPacketBytes);
        const uint8_t ids[4] = {0x51, 0x53, 0x55, 0x57};
        for (size_t k = 0; k < lines; ++k) {
            SCOPED_TRACE(k);
            const uint8_t* f = product.data() + k * kHptFrame;
            const uint64_t n = *first + k;
            capgen::BuildMetopPacket(c.night ? 104 : 103, n, packet.data());
            EXPECT_EQ(Bytes(f, f + 8), (Bytes{0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, ids[k % 4]}));
            EXPECT_EQ(Bytes(f + 10, f + 15), HptTimeBytes(n));
            ASSERT_TRUE(std::equal(f + 937, f + 13737, packet.begin() + 82));
        }
        for (const char* f : {"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt"})
            EXPECT_FALSE(Exists(dir.file(f))) << f;
    }
}
