#pragma once
// The sync-marker search: finds the attached sync marker at any bit offset and in either
// polarity, cuts out the CADU behind it, optionally de-randomises and Reed-Solomon
// corrects it, and writes "cadu.pds".
#include "processor/core/run_values.h"
#include "processor/core/stage_file.h"
#include "processor/core/stage_host.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvana {

void DetectAsmFrames(StageHost& host, RunValues& values);

enum SyncStateValue : int32_t {
    SyncSearch = -1,  // exact marker only
    SyncMissed = 1,   // up to 2 differing bits
    SyncFound = 2,    // up to 6
    SyncLocked = 3,   // up to the lock tolerance at LockBitOffset, 6 elsewhere
};

// The search over one input, its state in the open so tests can follow the state
// machine step by step. DetectAsmFrames drives it: Start, Turn until false, then the end.
class AsmSearch {
public:
    static constexpr int kWindow = 3072;
    static constexpr int kBlock = 1024;
    static constexpr int kCadu = 1024;
    static constexpr int kFrame = 1020;

    // `output` may be closed: records are then counted but not written.
    AsmSearch(StageHost& host, StageFile& input, StageFile& output);

    // Set-up after the files are open: RS initialisation when ticked, first window fill.
    void Start();
    // One turn of the loop: slide, progress, pump, then one search step - or, while
    // searching for an exact marker, the run of steps up to the next event (a marker, a
    // polarity trial, a slide, the end). False, without a step, once no byte left can
    // start a whole CADU.
    bool Turn();
    // One step over one byte position, or one whole CADU when a marker is accepted.
    // 1 when the step restarted MissBytes, else 0.
    int32_t AsmSearchStep(int32_t lockTolerance);
    // Darkens the LED if lit.
    void DarkenLed();

    // The search state, reset at every stage start. The window is kWindow bytes of the
    // read-ahead buffer; a slide moves it a block on.
    uint8_t* StreamWindow = nullptr;
    int32_t SearchPos = 0;
    uint32_t ShiftRegister = 0xFFFFFFFF;
    uint32_t AsmPattern = 0x1ACFFC1D;
    uint8_t PolarityMask = 0x00;
    bool ReloadPending = true;
    int32_t SyncState = SyncSearch;
    int32_t LockBitOffset = 0;
    int32_t SyncRun = 0;
    int32_t BytesSinceSync = 0;
    int32_t MissBytes = 0;
    int32_t MissScore = 0;  // saturates: only > 3 and < 2 are ever asked
    bool SyncSeen = false;
    bool InvertedTrial = false;
    int32_t OverrunCount = 0;
    int32_t ResumeMark = 0;
    int64_t StreamProgress = 0;
    int64_t FrameCount = 0;
    int64_t UncorrectableCount = 0;
    int32_t LastStepResult = 0;  // what the last step of Turn returned
    int64_t Steps = 0;           // search steps taken
    bool quickSearch = true;     // false: one step per turn always (tests compare the two)
    uint8_t CaduBuffer[kCadu];
    uint8_t RsFrame[kFrame];

    // Where the window lies in the input and where the input ends.
    int64_t windowBase() const { return windowBase_; }
    bool inputEnded() const { return inputEnded_; }
    int64_t inputEnd() const { return inputEnd_; }  // valid once inputEnded()

private:
    void Slide();
    size_t Take(size_t at, size_t n);
    int32_t QuietSteps(int32_t limit);
    void PumpAfter(int32_t steps);
    void MatchSteps(int offset);
    int32_t NoMatchSteps();
    // Cuts the frame at `frame`, `offset` bits in, and writes its record.
    void WriteRecord(const uint8_t* frame, int offset);
    void SetLed(LedColor color) {
        if (!ledOn_ || ledColor_ != color) ChangeLed(color);
    }
    void ChangeLed(LedColor color);
    // A CADU whose frame bytes from window index `from` on (count of them) lie in the input.
    bool InInput(int32_t from, int32_t count) const {
        return !inputEnded_ || windowBase_ + from + count <= inputEnd_;
    }

    StageHost& host_;
    StageFile& input_;
    StageFile& output_;
    // The input read a megabyte at a time: held_ bytes from the buffer's start, the window
    // at offset win_ in it.
    SystemPages ahead_;
    size_t held_ = 0;
    size_t win_ = 0;
    bool aheadEnded_ = false;
    int64_t windowBase_ = 0;
    int64_t inputEnd_ = 0;
    bool inputEnded_ = false;
    bool sawShortSlide_ = false;
    bool stopped_ = false;   // a marker whose CADU runs past the end of the input
    bool rsReady_ = false;   // Init ran in this stage
    bool ledOn_ = false;
    LedColor ledColor_ = LedColor::Red;
    int64_t shownProgress_ = -1;
    uint32_t pumpTick_ = 0;
};

}  // namespace corvana
