/*
 * Decides on each timer call whether to send a move command; the caller keeps timerTicks between
 * calls, so a blocked check is repeated.
 */
#include "rotor/core/rotor_timer.h"

namespace pellmar {

bool MoveDue(int& timerTicks, int replyWait, double lastAxis1, double lastAxis2, const TSatData& sat) {
    bool due = false;
    ++timerTicks;
    if (timerTicks == 2) {
        if (replyWait != 0)
            timerTicks = 1;
        else
            due = (lastAxis1 != sat.Azimuth || lastAxis2 != sat.Elevation) && sat.SatName != "?" && sat.AnglesValid;
    }
    if (timerTicks >= 3) timerTicks = 0;
    return due;
}

}  // namespace pellmar
