#pragma once
// What a stage may touch of its window. The window implements it; tests use a recording
// host and benchmarks a silent one (PlainHost).
#include "processor/core/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvana {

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
    virtual void pump() = 0;

    // Live view of the controls; a setting changed during a run is seen by the next read.
    virtual const Settings& settings() const = 0;
    // The run checks or unchecks a box (the Meteor-M run clears PNdecoding and RSolomon).
    virtual void setCheck(bool Settings::*box, bool checked) = 0;

    // The platform's standard error box (headless: standard error).
    virtual void showException(const std::string& message) = 0;
};

}  // namespace corvana
