#pragma once
// The transfer-frame stages: frames -> VCDUs -> one virtual channel -> MPDU records.
// One record-wise shape; the four stages differ only in their row of a table.
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

namespace corvana {

void PrepareCvcdus(StageHost& host, RunValues& values);  // "cadu.pds" -> "cvcdu.rs"
void SelectVcdus(StageHost& host, RunValues& values);    // "cvcdu.rs" -> "vcdu_x.vcd"
void CheckMpdus(StageHost& host, RunValues& values);     // "vcdu_x.vcd" -> "mpdu_x.mpd", 886
void CutMpdus(StageHost& host, RunValues& values);       // "vcdu_x.vcd" -> "mpdu_x.mpd", 882

}  // namespace corvana
