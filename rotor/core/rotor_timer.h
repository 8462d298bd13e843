#pragma once
// The rotor timer's move decision, one call per 500 ms tick.
#include "rotor/core/tracking_text.h"

namespace pellmar {

// Ticks cycle 1, 2, 0 and the check runs at 2, so at most one command per 1.5 s; while a
// stop waits for its time-out (replyWait != 0) the counter goes back to 1 and the next
// tick checks again. Due when the values last sent differ from the record's raw azimuth
// or elevation (exact comparison) and the record holds data with angles that could be
// read; otherwise the last command stands.
bool MoveDue(int& timerTicks, int replyWait, double lastAxis1, double lastAxis2, const TSatData& sat);

}  // namespace pellmar
