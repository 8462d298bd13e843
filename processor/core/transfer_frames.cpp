#include "processor/core/transfer_frames.h"

#include "platform/convert.h"
#include "processor/core/hex_line.h"
#include "processor/core/stage_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvana {

namespace {

constexpr size_t kVcduLength = 892;

struct TransferFrameStage {
    const char* input;
    size_t inputRecord;
    const char* output;
    size_t firstByte;       // bytes firstByte..firstByte+outputRecord-1 of a record go out
    size_t outputRecord;
    bool selectVcid;        // keep only the wanted virtual channel
    int progressDivisor;    // ProgressBar1 maximum = count / divisor
    const char* startLine;
    const char* doneLine;   // "%lld" = count
    const char* fileLine;   // "%s" = output path (and "%d" = VCID); nullptr: no file block
};

constexpr TransferFrameStage kPrepare{
    "cadu.pds", 1020, "cvcdu.rs", 0, kVcduLength, false, 1,
    "CVCDU preparing...", "CVCDU ok!", nullptr};
constexpr TransferFrameStage kSelect{
    "cvcdu.rs", kVcduLength, "vcdu_x.vcd", 0, kVcduLength, true, 1,
    "Starting VCDU selection...", "Vcdu selection done!  %lld lines found.",
    "File '%s' contains 892 byte VCDUs of ID = %d only."};
constexpr TransferFrameStage kCheck{
    "vcdu_x.vcd", kVcduLength, "mpdu_x.mpd", 6, 886, false, 1,
    "Starting Mpdu checking...", "Mpdu checking done!  %lld lines found.",
    "File '%s' contains 886 byte MPDUs."};
constexpr TransferFrameStage kCut{
    "vcdu_x.vcd", kVcduLength, "mpdu_x.mpd", 10, 882, false, 35,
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
    if (!OpenStageFiles(host, inputPath, input, outputPath, output)) return;

    host.log(stage.startLine);
    host.log("");

    int wanted = 0;
    if (stage.selectVcid) {
        // Raises the conversion error with both files open; they close on the way out.
        wanted = values.MetopFamilyRun ? platform::StrToInt(host.settings().VCID_Metop)
                                       : Fy3WantedVcid(host.settings());
    }

    int64_t kept = 0;
    const int64_t count = ForEachRecord(
        host, input, stage.inputRecord, [&](const uint8_t* r) {
            if (stage.selectVcid) {
                if ((r[1] & 0x3F) != wanted) return false;
                ++kept;
                if (host.settings().GetVCDU) host.log(VcduDebugLine(kept, r));
            }
            output.write(r + stage.firstByte, stage.outputRecord);
            return true;
        });
    input.close();
    output.close();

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
