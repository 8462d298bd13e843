#pragma once
// The Meteor-M product: the aligned MSU-MR lines of "MN2_.mnx" re-packed into pixel order,
// one header record and one data record per line, 16432 bytes each ("_MN2.dat"/"_MN22.dat").
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvana {

inline constexpr size_t kMsuMrLineBytes = 11850;
inline constexpr size_t kDatRecordBytes = 16432;
inline constexpr size_t kDatMarkerOffset = 16000;
inline constexpr size_t kDatDataOffset = 2365;   // where the re-packed samples begin
inline constexpr size_t kDatLineFirstByte = 50;  // line bytes 50..11809 carry the samples
inline constexpr size_t kDatBlocks = 392;
inline constexpr size_t kDatBlockBytes = 30;

// One 30-byte block: six channel groups of four ten-bit samples in, the 24 samples in
// pixel order (sample 0 of channels 0..5, then sample 1, ...) out, packed four to five bytes.
void RepackMsuMrBlock(const uint8_t* in, uint8_t* out);

// Clears the record and fills it as the header record (N2-2 marks byte 11).
void FillDatHeaderRecord(uint8_t* record, bool n22);
// The 16-byte frame marker every record carries at offset 16000.
void PutDatFrameMarker(uint8_t* record);

// Product path for the input path as it stands.
std::string DatProductPath(const std::string& inputPath, bool n22);

void WriteDatFile(StageHost& host, RunValues& values);

}  // namespace corvana
