#pragma once
// Meteor-M: reduces every 1020-byte frame of "cadu.pds" to the 948 bytes of the MSU-MR
// instrument stream ("MSU-MR.dmx"): of the four quarters at 0, 256, 512, 768 the first
// 18 bytes are dropped.
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>

namespace corvana {

inline constexpr size_t kMeteorFrameBytes = 1020;
inline constexpr size_t kMsuMrRecordBytes = 948;

void DemultiplexMsuMrFrame(const uint8_t* frame, uint8_t* record);

void DemultiplexMsuMr(StageHost& host, RunValues& values);

}  // namespace corvana
