/*
 * Holds two Meteor-M stages that turn fixed-size input records into smaller output records.
 * DecodeManchester halves the capture into cvcdu.man through a nibble table; DemultiplexMsuMr
 * takes cadu.pds and strips the header from each quarter of a frame, leaving the payload in
 * MSU-MR.dmx. Both share the input size in the run values, which the second stage halves, so
 * decoding has to come before demultiplexing. Each ends by handing its record count to the
 * progress range.
 */
#include "processor/core/meteor_stages.h"

#include "platform/convert.h"
#include "processor/core/stage_file.h"

#include <array>
#include <cstring>

namespace corvana {

namespace {

// The four first half-bits of one input byte (bits 7, 5, 3, 1) as a nibble.
constexpr std::array<uint8_t, 256> MakeHalfTable() {
    std::array<uint8_t, 256> t{};
    // Bits 7, 5, 3 and 1 land in nibble bits 3 to 0: 0xA2 has 7, 5 and 1 set, so it maps to 0xD.
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>(((b >> 4) & 8) | ((b >> 3) & 4) | ((b >> 2) & 2) |
                                    ((b >> 1) & 1));
    return t;
}
constexpr std::array<uint8_t, 256> kHalf = MakeHalfTable();

constexpr size_t kQuarter = 256;
constexpr size_t kQuarterHeader = 18;

void LogStart(StageHost& host, const char* line) {
    host.log(line);
    host.log("");
}

// The closing block of both stages; their count scales the next stage's progress.
void LogEnd(StageHost& host, const char* doneFormat, int64_t count) {
    // The count is passed as long long, so doneFormat must contain exactly one matching %lld.
    host.log(platform::Format(doneFormat, static_cast<long long>(count)));
    host.log("");
    host.log("");
    host.log(kAsterisks54);
    host.log("");
    host.setProgress(0);
    host.setProgressMax(count);
}

}  // namespace

void ManchesterDecodeBlock(const uint8_t* in, uint8_t* out, size_t outBytes) {
    // Two input bytes make one output byte, the first giving the high nibble: 0xA2, 0x99 becomes
    // 0xDA.
    for (size_t i = 0; i < outBytes; ++i)
        out[i] = static_cast<uint8_t>((kHalf[in[2 * i]] << 4) | kHalf[in[2 * i + 1]]);
}

void DemultiplexMsuMrFrame(const uint8_t* frame, uint8_t* record) {
    uint8_t* out = record;
    for (size_t start = 0; start < kMeteorFrameBytes; start += kQuarter) {
        // The end is clamped to the frame, so a last quarter shorter than 256 bytes is not read
        // past its end.
        const size_t end = start + kQuarter < kMeteorFrameBytes ? start + kQuarter
                                                                 : kMeteorFrameBytes;
        // A full quarter yields 256 - 18 = 238 bytes. The subtraction is unsigned, so a last
        // quarter must hold at least 18 bytes or the length would wrap to a huge copy.
        const size_t n = end - start - kQuarterHeader;
        std::memcpy(out, frame + start + kQuarterHeader, n);
        out += n;
    }
}

void DecodeManchester(StageHost& host, RunValues& values) {
    const std::string inputPath = host.settings().AsmIn1Edit;
    StageFile input, output;
    OpenCaptureStageFiles(host, inputPath, values.InputFileSize, input, StagePath("cvcdu.man"), output);

    LogStart(host, "Starting Manchester decoding...");
    host.setFileSizeLabel(platform::Format("File size %lld bytes",
                                           static_cast<long long>(values.InputFileSize)));
    host.setProgressMax(values.InputFileSize / static_cast<int64_t>(kManchesterBlockIn));
    host.pump();

    uint8_t decoded[kManchesterBlockOut];
    // One buffer serves every block, so each result has to be written before the next block is
    // decoded.
    const int64_t count = ForEachRecord(host, input, kManchesterBlockIn, [&](const uint8_t* in) {
        ManchesterDecodeBlock(in, decoded, sizeof decoded);
        output.write(decoded, sizeof decoded);
        return true;
    });
    input.close();
    output.close();
    LogEnd(host, "Manchester decodig done!  %lld lines decoding.", count);
}

void DemultiplexMsuMr(StageHost& host, RunValues& values) {
    // Halved before anything else: the sync search measured the Manchester-coded size.
    values.InputFileSize /= 2;
    // The halved size stays in the run values after this stage returns, so running the stage twice
    // would halve it twice.
    StageFile input, output;
    OpenStageFiles(host, StagePath("cadu.pds"), input, StagePath("MSU-MR.dmx"), output);

    LogStart(host, "Starting MSU-MR demultiplexing...");
    host.setProgressMax(values.InputFileSize / static_cast<int64_t>(kMeteorFrameBytes));
    host.pump();

    uint8_t record[kMsuMrRecordBytes];
    const int64_t count = ForEachRecord(host, input, kMeteorFrameBytes, [&](const uint8_t* f) {
        DemultiplexMsuMrFrame(f, record);
        output.write(record, sizeof record);
        return true;
    });
    input.close();
    output.close();
    LogEnd(host, "Demiltiplexing done!  %lld lines decoding.", count);
}

}  // namespace corvana
