#include "processor/core/run.h"

#include "platform/convert.h"
#include "platform/paths.h"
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
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

void RunStage(StageHost& host, RunValues& values, Stage stage) {
    // A stage that found nothing to open never pumps: the stop is looked at here too.
    if (host.stopRequested()) throw RunStopped();
    if (stage) stage(host, values);
}

// The product takes its name only whole: a stopped, failed or empty product stage leaves
// whatever the name held (an older pass's product) as it was.
void RunProductStage(StageHost& host, RunValues& values, Stage stage) {
    {
        const ProductStage product;
        RunStage(host, values, stage);
    }
    // The writer's lines name the product all the same: what its name holds is not this run's.
    if (stage && values.ProductRecordCount <= 0) host.log("No records: no product was written.");
}

void RunChain(StageHost& host, RunValues& values, const std::vector<Stage>& chain, bool endsInProduct) {
    for (size_t k = 0; k < chain.size(); ++k)
        (endsInProduct && k + 1 == chain.size() ? RunProductStage : RunStage)(host, values, chain[k]);
}

// The run's intermediate files have fixed names in the current directory: a second run
// there would write into the first one's files. An exclusive lock on the folder itself
// (no file of its own appears) is held for the run. A folder the run may write but not
// read (a drop folder) cannot be opened to be locked: a lock file of the run's own is held
// there instead, and removed at the end.
class FolderLock {
public:
    static constexpr const char* kLockFile = ".corvana.lock";

    FolderLock() {
        fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            lock();
            return;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Never through a link, and a FIFO planted under the name does not hold the open.
            fd_ = ::open(kLockFile, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            struct stat held {}, named {};
            if (fd_ < 0 || ::fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) {
                error_ = fd_ < 0 ? errno : EEXIST;
                return;
            }
            if (!lock()) {
                if (!busy_) ::unlink(kLockFile);  // a file system without locks: nothing to keep
                return;
            }
            // The run that held it may have removed it since it was opened: the lock is on
            // the file the name leads to, or it is no lock.
            if (::lstat(kLockFile, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                lockFile_ = true;
                return;
            }
            ::close(fd_);
            fd_ = -1;
        }
        error_ = EAGAIN;
    }
    ~FolderLock() {
        if (lockFile_) ::unlink(kLockFile);  // while it is held: no other run holds its file
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool busy() const { return busy_; }
    // The system's reason when no lock could be tried at all, else 0.
    int error() const { return error_; }

private:
    // False when the run does not hold the folder: another run does, or the file system
    // has no locks (which does not stop a run).
    bool lock() {
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        busy_ = rc != 0 && errno == EWOULDBLOCK;
        return rc == 0;
    }

    int fd_ = -1;
    bool busy_ = false;
    bool lockFile_ = false;
    int error_ = 0;
};

// The intermediate files of a family's run, in the order the deletion step removes them.
std::vector<const char*> IntermediateFiles(Family family, bool manchester) {
    switch (family) {
        case Family::Metop:
            return {"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt"};
        case Family::Fy3:
            return {"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "FY3x_.fy3"};
        case Family::Meteor:
            if (manchester) return {"cadu.pds", "cvcdu.man", "MSU-MR.dmx", "MN2_.mnx"};
            return {"cadu.pds", "MSU-MR.dmx", "MN2_.mnx"};
        case Family::None:
            break;
    }
    return {};
}

std::string ProductPath(const FamilyMatch& match, const std::string& input) {
    switch (match.family) {
        case Family::Metop: {
            RunValues satellite;
            satellite.MetopARun = match.row == 0;
            satellite.MetopBRun = match.row == 1;
            satellite.MetopCRun = match.row == 2;
            return HptProductPath(input, satellite);
        }
        case Family::Fy3:
            return C10ProductPath(input, match.row - 3);
        case Family::Meteor:
            return DatProductPath(input, match.row == 7);
        case Family::None:
            break;
    }
    return {};
}

// The file of the run that is the input itself (compared by device and inode, so a link,
// ".." or an absolute path is no way past), or an empty text.
std::string InputAmongOwnFiles(const std::string& input, const FamilyMatch& match, bool manchester) {
    struct stat in {};
    if (::stat(input.c_str(), &in) != 0) return {};  // missing: the first stage reports it
    std::vector<std::string> own;
    for (const char* name : IntermediateFiles(match.family, manchester)) own.push_back(StagePath(name));
    own.push_back(ProductPath(match, input));
    for (const std::string& path : own) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino) return path;
    }
    return {};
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
    RunChain(host, values, chains.meteor, false);
    values.DatHeaderPending = true;
    RunProductStage(host, values, chains.meteorWriter);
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
    const FolderLock folder;
    if (folder.busy()) {
        host.log("Refused: another run is working in " + platform::CurrentDir());
        return RunEnd::Refused;
    }
    if (folder.error()) {
        host.log("Refused: " + platform::CurrentDir() + " cannot be locked against another run: " +
                 StagePath(FolderLock::kLockFile) + ": " + std::strerror(folder.error()));
        return RunEnd::Refused;
    }
    const std::string input = host.settings().AsmIn1Edit;
    if (const std::string own = InputAmongOwnFiles(input, match, host.settings().Manchester_box); !own.empty()) {
        host.log(platform::Format("Refused: the input file is '%s', which this run would overwrite or delete.",
                                  own.c_str()));
        return RunEnd::Refused;
    }
    // Only a run holding the folder may take a product's temporary file for a killed run's.
    RemoveLeftoverProducts();
    RunEnd end = RunEnd::Completed;
    try {
        switch (match.family) {
            case Family::Metop:
                values.MetopFamilyRun = true;
                values.MetopARun = match.row == 0;
                values.MetopBRun = match.row == 1;
                values.MetopCRun = match.row == 2;
                RunChain(host, values, chains.metop, true);
                break;
            case Family::Fy3:
                values.MetopFamilyRun = false;
                values.Fy3Index = static_cast<uint8_t>(match.row - 3);
                RunChain(host, values, chains.fy3, true);
                break;
            case Family::Meteor:
                RunMeteor(host, values, chains, match.row == 7);
                break;
            case Family::None:
                break;
        }
    } catch (const platform::EConvertError& e) {
        host.showException(e.what());
        end = RunEnd::ConversionError;
    } catch (const WriteFailed& e) {
        host.log(e.what());
        // What was written is not whole; on a full disk its room is wanted back.
        if (!e.partial().empty()) RemoveOutput(e.partial());
        host.showException(e.what());
        end = RunEnd::WriteError;
    } catch (const ReadFailed& e) {
        // The files stay: the input is the operator's, and the rest show how far it got.
        host.log(e.what());
        host.showException(e.what());
        end = RunEnd::ReadError;
    } catch (const OpenFailed& e) {
        // No deletion: the intermediate files lying there may be another pass's.
        host.log(e.what());
        end = RunEnd::OpenError;
    } catch (const RunStopped& e) {
        // The files of the stopped run stay for inspection.
        host.log(e.what());
        end = RunEnd::Stopped;
    }
    if (end != RunEnd::Completed) {
        // The run ends at the stage that raised it: no deletion, no end rule.
        if (match.family == Family::Meteor) values.MeteorRun = values.MeteorN22 = false;
        return end;
    }

    if (host.settings().DFiles) {
        // By name in the folder the run holds, wherever that folder has been moved meanwhile.
        for (const char* name : IntermediateFiles(match.family, values.ManchesterUsed)) RemoveOutput(name);
        host.log("");
        host.log("Delete intermediate files...  OK!");
    }
    return RunEnd::Completed;
}

}  // namespace corvana
