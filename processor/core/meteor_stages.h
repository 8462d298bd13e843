#pragma once
// The Meteor-M chain's own stages before the line synchroniser:
// - DecodeManchester, its first step when the receiver's decoder was off: undoes the
//   Manchester line code of the capture, 1024 bytes in, 512 out ("cvcdu.man");
// - DemultiplexMsuMr: reduces every 1020-byte frame of "cadu.pds" to the 948 bytes of the
//   MSU-MR instrument stream ("MSU-MR.dmx"): of the four quarters at 0, 256, 512, 768 the
//   first 18 bytes are dropped.
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>

namespace corvana {

inline constexpr size_t kManchesterBlockIn = 1024;
inline constexpr size_t kManchesterBlockOut = 512;
inline constexpr size_t kMeteorFrameBytes = 1020;
inline constexpr size_t kMsuMrRecordBytes = 948;

// Keeps the first half-bit of every pair, pairs at even bit positions: output byte i
// comes from input bytes 2i and 2i+1. Invalid pairs decode like valid ones.
void ManchesterDecodeBlock(const uint8_t* in, uint8_t* out, size_t outBytes);

void DemultiplexMsuMrFrame(const uint8_t* frame, uint8_t* record);

void DecodeManchester(StageHost& host, RunValues& values);
void DemultiplexMsuMr(StageHost& host, RunValues& values);

}  // namespace corvana
