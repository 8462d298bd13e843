/*
 * Builds one fixed-length frame per input packet and writes the frames in input order.
 * WriteHptFile keeps a single frame buffer for the whole product and, for each packet, replaces
 * the header, the four bytes at 21 and the sample block, then writes it out. Two counters run
 * across packets, one cycling through four header values and one through five frames, so a frame's
 * content depends on its position in the input as well as on its packet.
 */
#include "processor/core/hpt_writer.h"

#include "platform/convert.h"
#include "processor/core/hrpt_frame_header.h"
#include "processor/core/product_name.h"
#include "processor/core/stage_file.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace corvana {

namespace {

constexpr int kSampleOffset = 82;      // in the packet
constexpr int kSampleBytes = 12800;
constexpr int kFrameSampleOffset = 937;
constexpr uint8_t kFiveFrameWords[4] = {0x0C, 0x03, 0x00, 0xC0};

struct HptSatellite {
    const char* prefix;
    bool keepPrefix;
    const char* suffix;
};

// The B flag is tested before C, and A is the fallback when neither is set. The choice affects the
// product name alone, not the frames.
const HptSatellite& SatelliteOf(const RunValues& values) {
    static constexpr HptSatellite kA{"MetopA_", false, "_M02.hpt"};
    static constexpr HptSatellite kB{"MetopB_", true, "_M03.hpt"};
    static constexpr HptSatellite kC{"MetopC_", true, "_M04.hpt"};
    if (values.MetopBRun) return kB;
    if (values.MetopCRun) return kC;
    return kA;  // the MetOp run sets exactly one of the three
}

}  // namespace

std::string HptProductPath(const std::string& inputPath, const RunValues& values) {
    const HptSatellite& sat = SatelliteOf(values);
    return StagePath(ProductStem(inputPath, sat.prefix, sat.keepPrefix) + sat.suffix);
}

void WriteHptFile(StageHost& host, RunValues& values) {
    const std::string outputPath = HptProductPath(host.settings().AsmIn1Edit, values);
    StageFile input, output;
    OpenStageFiles(host, StagePath("APID.pkt"), input, outputPath, output);

    host.log("Starting creating .hpt file...");

    // Zeroed once per product: every frame rewrites the same positions.
    auto frame = std::make_unique<std::array<uint8_t, kHptFrameLength>>();
    uint8_t identification = 0x51;
    int fiveFrame = 0;

    const int64_t count = ForEachRecord(host, input, kHptInputRecord, [&](const uint8_t* r) {
        uint8_t* f = frame->data();
        HrptFrameHeader header;
        // The value steps through 0x51, 0x53, 0x55 and 0x57 and then starts over, so successive
        // frames carry 1, 3, 5, 7, 1 here.
        header.idLow = identification & 0x0F;
        header.byte8 = 0x00;
        // The day count is stored high byte first: bytes 0x20 and 0x01 give 32 * 256 + 1 = 8193.
        header.dayOfYear = DayOfYearFromDayCount(r[6] * 256 + r[7]);
        header.timeHigh = r[8];
        header.time[0] = r[9];
        header.time[1] = r[10];
        header.time[2] = r[11];
        header.write(f);
        identification = identification == 0x57 ? 0x51 : static_cast<uint8_t>(identification + 2);

        // Frames 0, 5, 10 and so on carry zeros at 21 to 24, the four between them the fixed
        // words. The zeros must be written explicitly, because the reused buffer still holds the
        // words of the frame before.
        if (fiveFrame > 4) fiveFrame = 0;
        if (fiveFrame == 0)
            std::memset(f + 21, 0, sizeof kFiveFrameWords);
        else
            std::memcpy(f + 21, kFiveFrameWords, sizeof kFiveFrameWords);
        ++fiveFrame;

        std::memcpy(f + kFrameSampleOffset, r + kSampleOffset, kSampleBytes);
        output.write(f, kHptFrameLength);
        return true;
    });
    input.close();
    output.close();

    host.log(platform::Format("HPT file created done!  %lld lines found.", static_cast<long long>(count)));
    host.log("");
    host.log(platform::Format("Finally, output file is '%s'", outputPath.c_str()));
    host.log("");
    host.log("**************** MetOp processing DONE! ****************");
    host.setProgress(0);
    // Runs after both files are closed.
    host.pumpEvents();  // the product is whole: a stop asked for now ends nothing
    // The count is 64-bit but the field 32-bit, so a larger count is held at 2147483647 instead of
    // wrapping.
    values.ProductRecordCount =
        static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

}  // namespace corvana
