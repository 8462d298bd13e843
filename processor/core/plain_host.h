#pragma once
// A StageHost without a window: keeps the log in memory (or drops it) and records the
// progress values. Used by tests, benchmarks and tools.
#include "processor/core/stage_host.h"

#include <functional>
#include <string>
#include <vector>

namespace corvana {

class PlainHost : public StageHost {
public:
    explicit PlainHost(bool keepLog = true) : keepLog_(keepLog) {}

    void log(std::string_view line) override {
        if (keepLog_) lines.emplace_back(line);
        if (onLog) onLog(line);
    }
    void setProgress(int64_t counter) override { progress = counter; }
    void setProgressMax(int64_t max) override { progressMax = max; }
    void setProgressPosition(int64_t position) override { progressPosition = position; }
    void setFileSizeLabel(const std::string& caption) override { label1 = caption; }
    bool ledActive() const override { return ledOn; }
    LedColor ledColor() const override { return ledColour; }
    void setLedActive(bool active) override { ledOn = active; }
    void setLedColor(LedColor color) override { ledColour = color; ++ledColourChanges; }
    void pumpEvents() override {
        ++pumps;
        if (onPump) onPump();
    }
    bool stopRequested() const override { return stop; }
    const Settings& settings() const override { return s; }
    void setCheck(bool Settings::*box, bool checked) override { s.*box = checked; }
    void showException(const std::string& message) override { exceptions.push_back(message); }

    Settings s;
    std::vector<std::string> lines;
    std::vector<std::string> exceptions;
    std::string label1 = "File size -------- bytes";
    int64_t progress = 0, progressMax = 100, progressPosition = 0;
    bool ledOn = false;
    LedColor ledColour = LedColor::Red;
    int64_t ledColourChanges = 0;
    int64_t pumps = 0;
    bool stop = false;  // set (from onPump, say) to stop the run at its next record
    std::function<void(std::string_view)> onLog;
    std::function<void()> onPump;  // tests change settings mid-stage from here

private:
    bool keepLog_;
};

}  // namespace corvana
