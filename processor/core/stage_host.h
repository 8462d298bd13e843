#pragma once
// What a stage may touch of its window. The window implements it; tests use a recording
// host and benchmarks a silent one (PlainHost).
#include "processor/core/settings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvana {

// Raised by the pump once the run was asked to stop; the run ends at the stage that meets
// it, with that stage's files closed and left as they are.
class RunStopped : public std::runtime_error {
public:
    RunStopped() : std::runtime_error("Processing run stopped!") {}
};

enum class LedColor { Red, Lime };

class StageHost {
public:
    virtual ~StageHost() = default;

    virtual void log(std::string_view line) = 0;                 // one line of Memo1
    virtual void setProgress(int64_t counter) = 0;               // ProgressCounter
    virtual void setProgressMax(int64_t max) = 0;                // ProgressBar1 maximum
    virtual void setProgressPosition(int64_t position) = 0;      // ProgressBar1 position
    virtual void setFileSizeLabel(const std::string& caption) = 0;  // Label1

    // iLed, the round sync indicator: lit or dark, lime or red.
    virtual bool ledActive() const = 0;
    virtual LedColor ledColor() const = 0;
    virtual void setLedActive(bool active) = 0;
    virtual void setLedColor(LedColor color) = 0;

    // Let the window process its events. Cheap: throttled by time, call it per record.
    // Raises RunStopped once a stop was requested, so a stage that pumps as it goes needs
    // nothing more to be stoppable.
    void pump() {
        pumpEvents();
        if (stopRequested()) throw RunStopped();
    }
    // The events alone, never a stop: for a stage whose work is already complete.
    virtual void pumpEvents() = 0;
    // True once the run should end at its next record (the window closed, a signal).
    virtual bool stopRequested() const = 0;

    // Live view of the controls; a setting changed during a run is seen by the next read.
    virtual const Settings& settings() const = 0;
    // The run checks or unchecks a box (the Meteor-M run clears PNdecoding and RSolomon).
    virtual void setCheck(bool Settings::*box, bool checked) = 0;

    // The platform's standard error box (headless: standard error).
    virtual void showException(const std::string& message) = 0;
};

}  // namespace corvana
