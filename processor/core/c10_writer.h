#pragma once
// The FY-3 product: one 27728-byte HRPT-like frame per aligned instrument line of
// "FY3x_.fy3", the day of year taken once from the capture's date stamp (".C10").
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <string>

namespace corvana {

inline constexpr size_t kFy3LineBytes = 26050;
inline constexpr size_t kC10FrameBytes = 27728;

// Product path for the input path as it stands (Fy3Index 0..2: FY-3A..C).
std::string C10ProductPath(const std::string& inputPath, int fy3Index);

// The ten characters after the prefix, cut as the capture name holds them.
std::string C10DateStampText(const std::string& inputPath, int fy3Index);

void WriteC10File(StageHost& host, RunValues& values);

}  // namespace corvana
