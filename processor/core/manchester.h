#pragma once
// First step of a Meteor-M run when the receiver's own decoder was off: undoes the
// Manchester line code of the capture, 1024 bytes in, 512 out ("cvcdu.man").
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>

namespace corvana {

inline constexpr size_t kManchesterBlockIn = 1024;
inline constexpr size_t kManchesterBlockOut = 512;

// Keeps the first half-bit of every pair, pairs at even bit positions: output byte i
// comes from input bytes 2i and 2i+1. Invalid pairs decode like valid ones.
void ManchesterDecodeBlock(const uint8_t* in, uint8_t* out, size_t outBytes);

void DecodeManchester(StageHost& host, RunValues& values);

}  // namespace corvana
