#include "processor/core/transfer_frames.h"

#include "platform/convert.h"
#include "processor/core/hex_line.h"
#include "processor/core/packet_builder.h"
#include "processor/core/stage_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace corvana {

namespace {

constexpr size_t kVcduLength = 892;
constexpr uint8_t kZeroRecord[kFy3CutLength] = {};
constexpr uint32_t kCountMask = 0xFFFFFF;

uint32_t FrameCount(const uint8_t* vcdu) { return uint32_t{vcdu[2]} << 16 | uint32_t{vcdu[3]} << 8 | vcdu[4]; }

// A count `step` places on, `from` records having been written since: its place can be
// reached by filling the gap with lost records, within the bound.
bool Fillable(uint64_t step, uint64_t from) { return step >= from && step - from <= kMostLostFrames; }

// Unconfirmed records held back to be placed once a count is confirmed; more are written
// as they are (a channel whose count does not run).
constexpr size_t kMostUnsettled = 64;

// Writes the records of one virtual channel, and a lost record in the place of every frame
// the channel's frame count shows lost. A frame written with a codeword beyond repair (or
// any frame, without Reed-Solomon) may carry a wrong count, so a jump counts only when
// the next frame confirms it by continuing the new count by one. A frame whose count is
// not confirmed takes a place of its own between the confirmed frames around it: its own
// count's place where that fits, else the next one. The frames before the first confirmed
// count are placed back from it; those after the last one by their own counts, since no
// frame follows them that a wrong count could shift.
class LostFrameFiller {
public:
    LostFrameFiller(StageFile& output, size_t firstByte, size_t length, const uint8_t* lostRecord)
        : output_(output), firstByte_(firstByte), length_(length), lostRecord_(lostRecord),
          records_((kMostUnsettled + 1) * kVcduLength), counts_(kMostUnsettled + 1) {}

    void add(const uint8_t* vcdu) {
        const uint32_t count = FrameCount(vcdu);
        if (holding_) {
            // The frame before it sent again: written once.
            if (count == counts_[unsettled_] && std::memcmp(vcdu, record(unsettled_), kVcduLength) == 0) return;
            settle(count);
        }
        std::memcpy(record(unsettled_), vcdu, kVcduLength);
        counts_[unsettled_] = count;
        holding_ = true;
    }
    void finish() {
        if (!holding_) return;
        holding_ = false;
        ++unsettled_;  // the last frame is confirmed by nothing
        if (anchored_)
            placeUnsettled(kMostLostFrames);
        else
            writeUnsettled();
    }
    int64_t framesLost() const { return framesLost_; }

private:
    uint8_t* record(size_t k) { return records_.data() + k * kVcduLength; }
    void write(size_t k) { output_.write(record(k) + firstByte_, length_); }
    void writeLost(uint64_t n) {
        for (uint64_t k = 0; k < n; ++k) output_.write(lostRecord_, length_);
        framesLost_ += static_cast<int64_t>(n);
    }
    void writeUnsettled() {
        for (size_t k = 0; k < unsettled_; ++k) write(k);
        passed_ += unsettled_;
        unsettled_ = 0;
    }
    // Offset of a count from the first place after the last confirmed frame.
    uint32_t place(uint32_t count) const { return (count - expected_) & kCountMask; }

    // Writes the unconfirmed records in order, each at its own count's place where at most
    // `lost` places stay empty before it, else at the next place, with lost records in the
    // places skipped. Returns how many of `lost` were not used.
    uint64_t placeUnsettled(uint64_t lost) {
        uint64_t at = passed_;
        for (size_t k = 0; k < unsettled_; ++k) {
            const uint32_t own = place(counts_[k]);
            if (own >= at && own - at <= lost) {
                writeLost(own - at);
                lost -= own - at;
                at = own;
            }
            write(k);
            ++at;
        }
        passed_ += unsettled_;
        unsettled_ = 0;
        return lost;
    }

    // The first confirmed count, `between` records after the first: the first record
    // whose own count leaves room for those before it, and is at most the bound of lost
    // frames before the confirmed one, sets where the channel's places begin.
    void anchorBefore(uint32_t count, uint64_t between) {
        for (size_t k = 0; k < unsettled_; ++k) {
            const uint32_t start = (counts_[k] - static_cast<uint32_t>(passed_ + k)) & kCountMask;
            const uint32_t step = (count - start) & kCountMask;
            if (Fillable(step, between)) {
                expected_ = start;
                anchored_ = true;
                return;
            }
        }
    }

    // Decides on the held record, the count of the record after it given.
    void settle(uint32_t next) {
        const size_t held = unsettled_;
        const uint32_t count = counts_[held];
        const uint64_t between = passed_ + unsettled_;  // records since the last confirmed one
        const bool inSequence = anchored_ && place(count) == between;
        if (!inSequence && next != ((count + 1) & kCountMask)) {
            holding_ = false;
            if (++unsettled_ == kMostUnsettled) writeUnsettled();
            return;
        }
        if (!anchored_) anchorBefore(count, between);
        const uint32_t step = place(count);
        if (anchored_ && Fillable(step, between))
            writeLost(placeUnsettled(step - between));
        else
            writeUnsettled();  // a break, or more records than places: nothing is filled
        write(held);
        anchored_ = true;
        expected_ = (count + 1) & kCountMask;
        passed_ = 0;
        holding_ = false;
    }

    StageFile& output_;
    const size_t firstByte_, length_;
    const uint8_t* lostRecord_;
    std::vector<uint8_t> records_;  // the unconfirmed records, then the held one
    std::vector<uint32_t> counts_;
    size_t unsettled_ = 0;          // unconfirmed records held
    uint64_t passed_ = 0;           // unconfirmed records written since the last confirmed one
    bool holding_ = false;
    bool anchored_ = false;         // a count has been confirmed
    uint32_t expected_ = 0;         // the count of the frame after the last confirmed one
    int64_t framesLost_ = 0;
};

struct TransferFrameStage {
    const char* input;
    size_t inputRecord;
    const char* output;
    size_t firstByte;       // bytes firstByte..firstByte+outputRecord-1 of a record go out
    size_t outputRecord;
    bool selectVcid;        // keep only the wanted virtual channel
    int progressDivisor;    // ProgressBar1 maximum = count / divisor
    const uint8_t* lostRecord;  // written for each frame the count shows lost; nullptr: none
    const char* startLine;
    const char* doneLine;   // "%lld" = count
    const char* fileLine;   // "%s" = output path (and "%d" = VCID); nullptr: no file block
};

const TransferFrameStage kPrepare{
    "cadu.pds", 1020, "cvcdu.rs", 0, kVcduLength, false, 1, nullptr,
    "CVCDU preparing...", "CVCDU ok!", nullptr};
const TransferFrameStage kSelect{
    "cvcdu.rs", kVcduLength, "vcdu_x.vcd", 0, kVcduLength, true, 1, nullptr,
    "Starting VCDU selection...", "Vcdu selection done!  %lld lines found.",
    "File '%s' contains 892 byte VCDUs of ID = %d only."};
const TransferFrameStage kCheck{
    "vcdu_x.vcd", kVcduLength, "mpdu_x.mpd", 6, kMpduRecordLength, false, 1, LostMpduRecord(),
    "Starting Mpdu checking...", "Mpdu checking done!  %lld lines found.",
    "File '%s' contains 886 byte MPDUs."};
const TransferFrameStage kCut{
    "vcdu_x.vcd", kVcduLength, "mpdu_x.mpd", 10, kFy3CutLength, false, 35, kZeroRecord,
    "Starting cut Mpdu 3FFF...", "Mpdu cuting done!  %lld lines found.",
    "File '%s' contains 882 byte cut MPDUs."};

// The FY-3 dialog's radio group: the last checked one wins.
int Fy3WantedVcid(const Settings& s) {
    int vcid = 0;
    if (s.VCID5) vcid = 5;
    if (s.VCID9) vcid = 9;
    if (s.VCID3) vcid = 3;
    return vcid;
}

std::string VcduDebugLine(int64_t line, const uint8_t* record) {
    std::string text = platform::Format("Line %04lld  ", static_cast<long long>(line));
    AppendHex16(text, record);
    return text;
}

void RunTransferFrameStage(StageHost& host, const RunValues& values,
                           const TransferFrameStage& stage) {
    const std::string inputPath = StagePath(stage.input);
    const std::string outputPath = StagePath(stage.output);
    StageFile input, output;
    OpenStageFiles(host, inputPath, input, outputPath, output);

    host.log(stage.startLine);
    host.log("");

    int wanted = 0;
    if (stage.selectVcid) {
        // Raises the conversion error with both files open; they close on the way out.
        wanted = values.MetopFamilyRun ? platform::StrToInt(host.settings().VCID_Metop)
                                       : Fy3WantedVcid(host.settings());
    }

    std::optional<LostFrameFiller> filler;
    if (stage.lostRecord) filler.emplace(output, stage.firstByte, stage.outputRecord, stage.lostRecord);

    int64_t kept = 0;
    const int64_t count = ForEachRecord(
        host, input, stage.inputRecord, [&](const uint8_t* r) {
            if (stage.selectVcid) {
                if ((r[1] & 0x3F) != wanted) return false;
                ++kept;
                if (host.settings().GetVCDU) host.log(VcduDebugLine(kept, r));
            }
            if (filler)
                filler->add(r);
            else
                output.write(r + stage.firstByte, stage.outputRecord);
            return true;
        });
    if (filler) filler->finish();
    input.close();
    output.close();

    if (filler && filler->framesLost() > 0)
        host.log(platform::Format("Frames lost: %lld", static_cast<long long>(filler->framesLost())));
    const long long shown = count;
    if (stage.fileLine) {
        host.log(platform::Format(stage.doneLine, shown));
        host.log("");
        host.log(stage.selectVcid ? platform::Format(stage.fileLine, outputPath.c_str(), wanted)
                                  : platform::Format(stage.fileLine, outputPath.c_str()));
        host.log("");
        host.log(kAsterisks54);
        host.log("");
    } else {
        host.log(stage.doneLine);
        host.log("");
    }
    host.setProgress(0);
    host.setProgressMax(count / stage.progressDivisor);
}

}  // namespace

void PrepareCvcdus(StageHost& host, RunValues& values) { RunTransferFrameStage(host, values, kPrepare); }
void SelectVcdus(StageHost& host, RunValues& values) { RunTransferFrameStage(host, values, kSelect); }
void CheckMpdus(StageHost& host, RunValues& values) { RunTransferFrameStage(host, values, kCheck); }
void CutMpdus(StageHost& host, RunValues& values) { RunTransferFrameStage(host, values, kCut); }

}  // namespace corvana
