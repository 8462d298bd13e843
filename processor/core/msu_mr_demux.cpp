/*
 * Cuts a fixed header from each quarter of a frame and joins the rest into one record.
 * DemultiplexMsuMr opens both stage files, then runs each frame it is handed through
 * DemultiplexMsuMrFrame into a single reused buffer, written out before the next frame overwrites
 * it. Each call halves values.InputFileSize, even when opening the files then fails.
 */
#include "processor/core/msu_mr_demux.h"

#include "platform/convert.h"
#include "processor/core/stage_file.h"

#include <cstring>

namespace corvana {

namespace {
constexpr size_t kQuarter = 256;
constexpr size_t kQuarterHeader = 18;
}  // namespace

void DemultiplexMsuMrFrame(const uint8_t* frame, uint8_t* record) {
    uint8_t* out = record;
    for (size_t start = 0; start < kMeteorFrameBytes; start += kQuarter) {
        // The last quarter starts at 768 and ends at 1020, not 1024, so it gives 252 - 18 = 234
        // bytes. The other three give 238 each, and 3 * 238 + 234 = 948 fills the record exactly.
        const size_t end = start + kQuarter < kMeteorFrameBytes ? start + kQuarter
                                                                 : kMeteorFrameBytes;
        const size_t n = end - start - kQuarterHeader;
        std::memcpy(out, frame + start + kQuarterHeader, n);
        out += n;
    }
}

void DemultiplexMsuMr(StageHost& host, RunValues& values) {
    // Halved before anything else: the sync search measured the Manchester-coded size.
    values.InputFileSize /= 2;
    StageFile input, output;
    if (!OpenStageFiles(host, StagePath("cadu.pds"), input, StagePath("MSU-MR.dmx"), output))
        return;

    host.log("Starting MSU-MR demultiplexing...");
    host.log("");
    host.setProgressMax(values.InputFileSize / static_cast<int64_t>(kMeteorFrameBytes));
    host.pump();

    uint8_t frame[kMeteorFrameBytes];
    uint8_t record[kMsuMrRecordBytes];
    const int64_t count = ForEachRecord(host, input, frame, sizeof frame, [&](const uint8_t* f) {
        DemultiplexMsuMrFrame(f, record);
        output.write(record, sizeof record);
        return true;
    });
    input.close();
    output.close();

    host.log(platform::Format("Demiltiplexing done!  %lld lines decoding.",
                              static_cast<long long>(count)));
    host.log("");
    host.log("");
    host.log(kAsterisks54);
    host.log("");
    host.setProgress(0);
    host.setProgressMax(count);
}

}  // namespace corvana
