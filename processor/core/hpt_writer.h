#pragma once
// The MetOp product writer: "APID.pkt" in 12966-byte records -> one 13864-byte HRPT-like
// frame per record in "<capture name>_M0x.hpt".
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <string>

namespace corvana {

inline constexpr int kHptInputRecord = 12966;
inline constexpr int kHptFrameLength = 13864;

void WriteHptFile(StageHost& host, RunValues& values);

// Full path of the product for the satellite the run recognised.
std::string HptProductPath(const std::string& inputPath, const RunValues& values);

}  // namespace corvana
