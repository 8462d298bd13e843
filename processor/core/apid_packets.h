#pragma once
// The MetOp packet stage: MPDU records of "mpdu_x.mpd" through the source-packet builder,
// the packets of one APID (103 day, 104 night) to "APID.pkt", one MaxPkLen record each.
#include "processor/core/packet_builder.h"
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

namespace corvana {

// On the program's builder, whose ring carries over from run to run.
void BuildApidPackets(StageHost& host, RunValues& values);

// The same stage on a builder of the caller's.
void BuildApidPacketsWith(StageHost& host, PacketBuilder& builder);

}  // namespace corvana
