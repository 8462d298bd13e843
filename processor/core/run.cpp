#include "processor/core/run.h"

#include "platform/convert.h"
#include "processor/core/apid_packets.h"
#include "processor/core/asm_search.h"
#include "processor/core/c10_writer.h"
#include "processor/core/dat_writer.h"
#include "processor/core/hpt_writer.h"
#include "processor/core/line_sync.h"
#include "processor/core/meteor_stages.h"
#include "processor/core/stage_file.h"
#include "processor/core/transfer_frames.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvana {

namespace {

struct FamilyRow {
    const char* prefix;
    Family family;
};

constexpr FamilyRow kFamilies[] = {
    {"MetopA_", Family::Metop}, {"MetopB_", Family::Metop}, {"MetopC_", Family::Metop},
    {"FY3A_", Family::Fy3},     {"FY3B_", Family::Fy3},     {"FY3C_", Family::Fy3},
    {"MN2_", Family::Meteor},   {"MN22_", Family::Meteor},
};

// The chains, in call order.
const std::vector<Stage> kMetopChain = {DetectAsmFrames, PrepareCvcdus, SelectVcdus, CheckMpdus,
                                        BuildApidPackets, WriteHptFile};
const std::vector<Stage> kFy3Chain = {DetectAsmFrames, PrepareCvcdus, SelectVcdus, CutMpdus,
                                      AlignFy3Lines, WriteC10File};
const std::vector<Stage> kMeteorChain = {            // after the optional Manchester step
    DetectAsmFrames, DemultiplexMsuMr, AlignMn2Lines};
constexpr Stage kMeteorWriter = WriteDatFile;         // after DatHeaderPending is set
constexpr Stage kManchesterStage = DecodeManchester;

void RunChain(StageHost& host, RunValues& values, const std::vector<Stage>& chain) {
    for (Stage stage : chain) stage(host, values);
}

void RunStage(StageHost& host, RunValues& values, Stage stage) {
    if (stage) stage(host, values);
}

void DeleteFiles(std::initializer_list<const char*> names) {
    for (const char* name : names) std::remove(StagePath(name).c_str());
}

void RunMeteor(StageHost& host, RunValues& values, const Chains& chains, bool n22) {
    values.MetopFamilyRun = false;
    values.MeteorRun = true;
    values.MeteorN22 = n22;
    host.setCheck(&Settings::PNdecoding, false);
    host.setCheck(&Settings::RSolomon, false);
    if (host.settings().Manchester_box) {
        RunStage(host, values, chains.manchester);
        values.ManchesterUsed = true;
    } else {
        values.ManchesterUsed = false;
    }
    RunChain(host, values, chains.meteor);
    values.DatHeaderPending = true;
    RunStage(host, values, chains.meteorWriter);
    values.MeteorRun = false;
    values.MeteorN22 = false;
}

}  // namespace

FamilyMatch RecogniseFamily(std::string_view inputPath) {
    for (int row = 0; row < static_cast<int>(std::size(kFamilies)); ++row)
        if (inputPath.find(kFamilies[row].prefix) != std::string_view::npos)
            return {kFamilies[row].family, row};
    return {};
}

const Chains& DefaultChains() {
    static const Chains chains{kMetopChain, kFy3Chain, kManchesterStage, kMeteorChain, kMeteorWriter};
    return chains;
}

RunEnd ProcessingRun(StageHost& host, RunValues& values, const Chains& chains) {
    const FamilyMatch match = RecogniseFamily(host.settings().AsmIn1Edit);
    if (match.family == Family::None) {
        host.log("This is not Metopx_ or FY3x_ or MN2_ or MN22_ files !");
        return RunEnd::Refused;
    }
    try {
        switch (match.family) {
            case Family::Metop:
                values.MetopFamilyRun = true;
                values.MetopARun = match.row == 0;
                values.MetopBRun = match.row == 1;
                values.MetopCRun = match.row == 2;
                RunChain(host, values, chains.metop);
                break;
            case Family::Fy3:
                values.MetopFamilyRun = false;
                values.Fy3Index = static_cast<uint8_t>(match.row - 3);
                RunChain(host, values, chains.fy3);
                break;
            case Family::Meteor:
                RunMeteor(host, values, chains, match.row == 7);
                break;
            case Family::None:
                break;
        }
    } catch (const platform::EConvertError& e) {
        // The run ends at the stage that raised it: no deletion, no end rule.
        if (match.family == Family::Meteor) values.MeteorRun = values.MeteorN22 = false;
        host.showException(e.what());
        return RunEnd::ConversionError;
    }

    if (host.settings().DFiles) {
        switch (match.family) {
            case Family::Metop:
                DeleteFiles({"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt"});
                break;
            case Family::Fy3:
                DeleteFiles({"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "FY3x_.fy3"});
                break;
            case Family::Meteor:
                DeleteFiles({"cadu.pds"});
                if (values.ManchesterUsed) DeleteFiles({"cvcdu.man"});
                DeleteFiles({"MSU-MR.dmx", "MN2_.mnx"});
                break;
            case Family::None:
                break;
        }
        host.log("");
        host.log("Delete intermediate files...  OK!");
    }
    return RunEnd::Completed;
}

}  // namespace corvana
