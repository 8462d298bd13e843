#pragma once
// The transfer-frame stages: frames -> VCDUs -> one virtual channel -> MPDU records.
// One record-wise shape; the four stages differ only in their row of a table.
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>

namespace corvana {

// More frames than this missing in one gap is a break, not lost frames: 4096 frames are 8 s of
// FY-3 (4.2 Mbit/s, 513 frames a second) and 9.6 s of MetOp (3.5 Mbit/s, 427) even on a
// channel that had every frame, the fade of a weak pass. A longer one, a count restarted
// or another spacecraft's frames are left to the layers above.
inline constexpr uint32_t kMostLostFrames = 4096;
// An FY-3 MPDU record: the bytes a frame carries of the instrument stream, and the zeros a
// lost one leaves in their place.
inline constexpr size_t kFy3CutLength = 882;

void PrepareCvcdus(StageHost& host, RunValues& values);  // "cadu.pds" -> "cvcdu.rs"
void SelectVcdus(StageHost& host, RunValues& values);    // "cvcdu.rs" -> "vcdu_x.vcd"
void CheckMpdus(StageHost& host, RunValues& values);     // "vcdu_x.vcd" -> "mpdu_x.mpd", 886
void CutMpdus(StageHost& host, RunValues& values);       // "vcdu_x.vcd" -> "mpdu_x.mpd", 882

}  // namespace corvana
