/*
 * Repacks fixed-length instrument lines into fixed-length product records, reordering their
 * ten-bit samples on the way. WriteDatFile drives it: for each input line it runs RepackMsuMrBlock
 * over consecutive blocks and writes out one buffer that is reused from line to line. A header
 * record goes ahead of the first line, governed by a flag in the run values that is cleared once
 * the header is written. An input without lines therefore yields no header and leaves the flag as
 * it was.
 */
#include "processor/core/dat_writer.h"

#include "platform/convert.h"
#include "processor/core/product_name.h"
#include "processor/core/stage_file.h"

#include <array>
#include <initializer_list>
#include <cstring>
#include <vector>

namespace corvana {

namespace {

constexpr uint8_t kFrameMarker[16] = {'F',  'R',  'A',  'M',  'E',  ')',  '@',  0x02,
                                      0x18, 0xA7, 0xA3, 0x00, 0x92, 0xDD, 0x9A, 0xBF};

// Output value n (pixel order) is sample n / 6 of channel n % 6: the shift that brings it
// down from its channel group read as a 40-bit number, and the group.
struct SampleSource {
    uint8_t channel;
    uint8_t shift;
};
// Value 7, for example, is sample 1 of channel 1, so its entry holds channel 1 and shift 30 - 10 =
// 20. Sample 0 has shift 30 because it fills the top ten of the 40 bits.
constexpr std::array<SampleSource, 24> MakeSources() {
    std::array<SampleSource, 24> t{};
    for (int n = 0; n < 24; ++n)
        t[n] = {static_cast<uint8_t>(n % 6), static_cast<uint8_t>(30 - 10 * (n / 6))};
    return t;
}
constexpr std::array<SampleSource, 24> kSources = MakeSources();

void PutBytes(uint8_t* record, size_t offset, std::initializer_list<uint8_t> bytes) {
    std::memcpy(record + offset, bytes.begin(), bytes.size());
}
// The terminating zero is not copied; the record has to be cleared beforehand.
void PutText(uint8_t* record, size_t offset, const char* text) {
    std::memcpy(record + offset, text, std::strlen(text));
}

}  // namespace

// Loads all six groups before writing the first output byte, since each output group draws on
// several channels.
void RepackMsuMrBlock(const uint8_t* in, uint8_t* out) {
    uint64_t group[6];
    for (int c = 0; c < 6; ++c) {
        const uint8_t* g = in + 5 * c;
        group[c] = (uint64_t{g[0]} << 32) | (uint64_t{g[1]} << 24) | (uint64_t{g[2]} << 16) |
                   (uint64_t{g[3]} << 8) | g[4];
    }
    for (int g = 0; g < 6; ++g) {
        uint8_t low = 0;
        for (int j = 0; j < 4; ++j) {
            const SampleSource src = kSources[4 * g + j];
            const unsigned v = static_cast<unsigned>(group[src.channel] >> src.shift) & 0x3FF;
            // The upper eight bits get a byte of their own and the lower two collect in the
            // group's fifth byte, sample 0 topmost. With v = 0x2A7 and j = 1, byte 1 becomes 0xA9
            // and the remaining 3 is shifted left by 4, adding 0x30 to the fifth.
            out[5 * g + j] = static_cast<uint8_t>(v >> 2);
            low = static_cast<uint8_t>(low | ((v & 3) << (6 - 2 * j)));
        }
        out[5 * g + 4] = low;
    }
}

void PutDatFrameMarker(uint8_t* record) {
    std::memcpy(record + kDatMarkerOffset, kFrameMarker, sizeof kFrameMarker);
}

void FillDatHeaderRecord(uint8_t* record, bool n22) {
    std::memset(record, 0, kDatRecordBytes);
    PutText(record, 0, "HRPTMeteoM2");
    // Lands right behind the eleven characters of the text, which then reads HRPTMeteoM22.
    if (n22) record[11] = '2';
    PutBytes(record, 23, {0x08, 0x36, 0x01});
    record[30] = 0x20;
    record[32] = 0x22;
    record[34] = 0x0A;
    record[36] = 0x0D;
    record[40] = 0x6F;
    PutText(record, 96, "EXT_V004");
    PutBytes(record, 104, {0x80, 0x3E});  // the marker offset, 16000, little-endian
    record[130] = 0x63;
    for (size_t i = 0; i < 5; ++i) PutBytes(record, 151 + 2 * i, {0xFF, 0x03});
    std::memset(record + 269, 0x01, 7);
    record[279] = 0x08;
    PutBytes(record, 280, {0x9A, 0x99, 0x5D, 0x42});  // 55.4f, little-endian
    // Eight characters from 15992 end at 15999, directly before the frame marker.
    PutText(record, 15992, "END_HDR_");
    PutDatFrameMarker(record);
}

std::string DatProductPath(const std::string& inputPath, bool n22) {
    const std::string stem = ProductStem(inputPath, n22 ? "MN22_" : "MN2_", false);
    return StagePath(stem + (n22 ? "_MN22.dat" : "_MN2.dat"));
}

void WriteDatFile(StageHost& host, RunValues& values) {
    const std::string outputPath = DatProductPath(host.settings().AsmIn1Edit, values.MeteorN22);
    StageFile input, output;
    OpenStageFiles(host, StagePath("MN2_.mnx"), input, outputPath, output);

    host.log("Starting creating .dat file...");
    std::vector<uint8_t> record(kDatRecordBytes), header(kDatRecordBytes);
    // Once is enough: the repacked samples fill bytes 2365 to 14124 of the record, so no line
    // overwrites the marker at 16000, and the bytes outside both stay zero.
    PutDatFrameMarker(record.data());

    int64_t records = 0;
    ForEachRecord(host, input, kMsuMrLineBytes, [&](const uint8_t* in) {
        // The header goes before the first data record; the line it comes with is kept.
        if (values.DatHeaderPending) {
            FillDatHeaderRecord(header.data(), values.MeteorN22);
            output.write(header.data(), kDatRecordBytes);
            ++records;
            values.DatHeaderPending = false;
        }
        for (size_t k = 0; k < kDatBlocks; ++k)
            RepackMsuMrBlock(in + kDatLineFirstByte + kDatBlockBytes * k,
                             record.data() + kDatDataOffset + kDatBlockBytes * k);
        output.write(record.data(), kDatRecordBytes);
        ++records;
        return true;
    });
    input.close();
    output.close();

    // The count is the records written, the header record included.
    host.log(platform::Format("DAT file created done!  %lld lines found.",
                              static_cast<long long>(records)));
    host.log("");
    host.log(platform::Format("Finally, output file is '%s'", outputPath.c_str()));
    host.log("");
    host.log("**************** Meteor MN2 or MN2-2 processing DONE! ****************");
    host.setProgress(0);
    host.pumpEvents();  // the product is whole: a stop asked for now ends nothing
    values.ProductRecordCount = static_cast<int32_t>(records);
}

}  // namespace corvana
