/*
 * Reduces a Manchester-coded capture to half its size by keeping one bit of each pair.
 * DecodeManchester reads the capture in fixed blocks, has ManchesterDecodeBlock turn each input
 * byte into a nibble through a lookup table, and writes the results to cvcdu.man in order. The
 * input size held in the run values sets the progress range until the block count replaces it at
 * the end.
 */
#include "processor/core/manchester.h"

#include "platform/convert.h"
#include "processor/core/stage_file.h"

#include <array>

namespace corvana {

namespace {

// The four first half-bits of one input byte (bits 7, 5, 3, 1) as a nibble.
constexpr std::array<uint8_t, 256> MakeHalfTable() {
    std::array<uint8_t, 256> t{};
    // Each shift moves a kept bit to its nibble place: 0x99 has bits 7 and 3 set but 5 and 1
    // clear, so it maps to 0xA.
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>(((b >> 4) & 8) | ((b >> 3) & 4) | ((b >> 2) & 2) |
                                    ((b >> 1) & 1));
    return t;
}
constexpr std::array<uint8_t, 256> kHalf = MakeHalfTable();

}  // namespace

void ManchesterDecodeBlock(const uint8_t* in, uint8_t* out, size_t outBytes) {
    // The earlier input byte supplies the high nibble, so 0x99, 0x66 becomes 0xA5; `in` must hold
    // twice outBytes.
    for (size_t i = 0; i < outBytes; ++i)
        out[i] = static_cast<uint8_t>((kHalf[in[2 * i]] << 4) | kHalf[in[2 * i + 1]]);
}

void DecodeManchester(StageHost& host, RunValues& values) {
    const std::string inputPath = host.settings().AsmIn1Edit;
    // Measuring comes first, so a failure here returns before cvcdu.man is opened for output.
    if (!MeasureInput(host, inputPath, values.InputFileSize)) return;
    StageFile input, output;
    if (!OpenStageFiles(host, inputPath, input, StagePath("cvcdu.man"), output)) return;

    host.log("Starting Manchester decoding...");
    host.log("");
    host.setFileSizeLabel(platform::Format("File size %lld bytes",
                                           static_cast<long long>(values.InputFileSize)));
    host.setProgressMax(values.InputFileSize / static_cast<int64_t>(kManchesterBlockIn));
    host.pump();

    uint8_t block[kManchesterBlockIn];
    uint8_t decoded[kManchesterBlockOut];
    const int64_t count = ForEachRecord(host, input, block, sizeof block, [&](const uint8_t* in) {
        ManchesterDecodeBlock(in, decoded, sizeof decoded);
        output.write(decoded, sizeof decoded);
        return true;
    });
    input.close();
    output.close();

    host.log(platform::Format("Manchester decodig done!  %lld lines decoding.",
                              static_cast<long long>(count)));
    host.log("");
    host.log("");
    host.log(kAsterisks54);
    host.log("");
    host.setProgress(0);
    host.setProgressMax(count);
}

}  // namespace corvana
