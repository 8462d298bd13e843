// The unattended program where a station needs it to be honest: files a stage cannot
// open beside another pass's files, a full disk, a capture the run would destroy, a
// second run in the folder, a run started without a capture, signals that must end a
// run whatever it waits for, an older product that a re-run must not destroy, and a log
// that cannot be written.
#include "corvana_process.h"
#include "scratch_dir.h"

#include "tools/capgen/capture.h"
#include "tools/capgen/meteor_payload.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCapture = "MetopA_2019-12-31_235958.bin";
constexpr const char* kProduct = "2019-12-31_2359_M02.hpt";
// The pass after the one whose files are left.
constexpr const char* kLaterCapture = "MetopA_2019-07-16_090000.bin";
constexpr const char* kLaterProduct = "2019-07-16_0900_M02.hpt";
const char* const kIntermediates[] = {"cadu.pds", "cvcdu.rs", "vcdu_x.vcd", "mpdu_x.mpd", "APID.pkt"};

QString Dir(const ScratchDir& d) { return QString::fromStdString(d.path().string()); }

// A short MetOp pass whose product holds records, as kCapture (720 CADUs: 18 lines).
std::string WriteMetopCapture(const std::string& folder, uint64_t cadus = 720) {
    capgen::CaptureSpec spec;
    spec.prefix = "MetopA_";
    spec.stamp = "2019-12-31_235958";
    spec.payload = "metop";
    spec.cadus = cadus;
    if (capgen::WriteCaptureFile(spec, folder).empty()) throw std::runtime_error("capture not written");
    return capgen::CaptureFileName(spec);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using Files = std::map<std::string, std::vector<uint8_t>>;

// The files a pass leaves when its product cannot be written (a folder in its place):
// what a later run must neither take for its own nor delete.
const Files& EarlierRunsFiles() {
    static const Files files = [] {
        const ScratchDir dir;
        fs::create_directory(dir.file(kProduct));
        RunCorvana({QString::fromStdString(WriteMetopCapture(dir.path().string()))}, Dir(dir), 60000);
        Files kept;
        for (const char* name : kIntermediates) kept[name] = ReadBytes(dir.file(name));
        return kept;
    }();
    return files;
}

void PutEarlierRunsFiles(const ScratchDir& d) {
    for (const auto& [name, bytes] : EarlierRunsFiles()) WriteBytes(d.file(name), bytes);
}

void ExpectEarlierRunsFilesKept(const ScratchDir& d, const std::string& except = "") {
    for (const auto& [name, bytes] : EarlierRunsFiles())
        if (name != except) {
            EXPECT_EQ(ReadBytes(d.file(name)), bytes) << name;
        }
}

void ExpectIntermediatesKept(const ScratchDir& d) {
    for (const char* name : kIntermediates) EXPECT_GT(fs::file_size(d.file(name)), 0u) << name;
}

using Drive = std::function<CorvanaResult(const ScratchDir&, const QStringList&)>;

// A signal once a log line has appeared, a moment after it.
Drive SignalAfter(const std::string& line, int delayMs, int signal) {
    return [=](const ScratchDir& d, const QStringList& args) {
        const CorvanaSignal s{line, delayMs, signal};
        return RunCorvana(args, Dir(d), 60000, &s);
    };
}

// The sockets the program holds that a program it starts would inherit.
std::vector<std::string> InheritedSockets(pid_t pid) {
    std::vector<std::string> inherited;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fds, ec)) {
        if (fs::read_symlink(fd.path(), ec).string().rfind("socket:", 0) != 0) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
        std::string key;
        unsigned long flags = 0;
        while (info >> key)
            if (key == "flags:" && info >> std::oct >> flags) break;
        if (!(flags & O_CLOEXEC)) inherited.push_back(fd.path().filename().string());
    }
    return inherited;
}

// Bytes that are no pass.
const std::vector<uint8_t>& NotAPass() {
    static const std::vector<uint8_t> bytes = RandomBytes(64 * 1024, 11);
    return bytes;
}

int held = -1;  // a file the test holds open for the length of a run

// True while the program's main thread waits in the system call.
bool WaitsIn(pid_t pid, long call) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long now = -1;
    return in >> now && now == call;
}

// Until the program's main thread is seen waiting in the call twice in a row (not one of
// its passing calls); false when it ended or a minute went by first.
bool WaitUntilItWaitsIn(CorvanaRun& run, long call) {
    QElapsedTimer waited;
    waited.start();
    for (int seen = 0; waited.elapsed() < 60000 && run.running(); QThread::msleep(50))
        if ((seen = WaitsIn(run.pid(), call) ? seen + 1 : 0) == 2) return true;
    return false;
}

// A thread of the program other than the main one that takes SIGTERM, or 0.
pid_t OtherThread(pid_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid == pid) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 && !(std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))))
                return tid;
    }
    return 0;
}

// The hidden files under the folder: a product's temporary file, a run's lock file.
std::vector<std::string> HiddenFiles(const fs::path& folder) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".")) hidden.push_back(entry.path().string());
    return hidden;
}

// What a re-run's product must not destroy.
const std::vector<uint8_t>& EarlierProduct() {
    static const std::vector<uint8_t> bytes = RandomBytes(13864, 23);
    return bytes;
}

// The product of kCapture, made alone in a folder of its own.
const std::vector<uint8_t>& SoloProduct() {
    static const std::vector<uint8_t> product = [] {
        const ScratchDir alone;
        const std::string name = WriteMetopCapture(alone.path().string());
        if (RunCorvana({QString::fromStdString(name)}, Dir(alone), 60000).exitCode != 0) return std::vector<uint8_t>{};
        return ReadBytes(alone.file(kProduct));
    }();
    return product;
}

// The program as a user whom the folder's mode binds: root without the capabilities that
// pass over file modes. (Called in the child: system calls only.)
void WithoutFileModeOverride() {
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// A second run started while the first works in the folder (which the runs may write but
// not read when `writeOnly`): refused, and the first makes its own product.
Drive SecondRunRefused(bool writeOnly) {
    return [writeOnly](const ScratchDir& d, const QStringList& args) {
        std::function<void()> inChild;
        if (writeOnly) {
            fs::permissions(d.path(), fs::perms::owner_write | fs::perms::owner_exec);
            inChild = WithoutFileModeOverride;
            // The mode must bind the program, or the case proves nothing.
            QProcess ls;
            ls.setWorkingDirectory(Dir(d));
            ls.setChildProcessModifier(inChild);
            ls.start("/bin/ls", {"."});
            EXPECT_TRUE(ls.waitForFinished(10000));
            EXPECT_NE(ls.exitCode(), 0) << "the folder can be read";
        }
        CorvanaRun first(args, Dir(d), inChild);
        EXPECT_TRUE(first.waitForLine("Starting ASM detection...", 60000));
        first.signal(SIGSTOP);  // however long the second takes, the first is working
        CorvanaRun secondRun(args, Dir(d), inChild);
        const CorvanaResult second = secondRun.finish(60000);
        // The refused run leaves alone the lock file the first one holds.
        if (writeOnly) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.file(".corvana.lock"))));
        }
        first.signal(SIGCONT);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_EQ(second.out, "Refused: another run is working in " + d.path().string() + "\n");
        const CorvanaResult r = first.finish(60000);
        EXPECT_FALSE(SoloProduct().empty());
        EXPECT_EQ(ReadBytes(d.file(kProduct)), SoloProduct());
        return r;
    };
}

// `program` with `args` in `workDir` (as CorvanaRun starts the program), `meanwhile` called
// once it has started.
CorvanaResult RunProgram(const QString& program, const QStringList& args, const QString& workDir,
                         const std::function<void()>& inChild = {}, const std::function<void()>& meanwhile = {}) {
    QProcess p;
    p.setProcessEnvironment(UnattendedEnvironment());
    p.setWorkingDirectory(workDir);
    if (inChild) p.setChildProcessModifier(inChild);
    p.start(program, args);
    p.waitForStarted();
    if (meanwhile) meanwhile();
    CorvanaResult r;
    r.finished = p.waitForFinished(60000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// The folder "lat\xe9" in the run's folder: a name in Latin-1, which no UTF-8 text decodes to.
const std::string kLatin1Folder = "lat\xe9";

// kCapture in kLatin1Folder.
QStringList CaptureInALatin1Folder(const ScratchDir& d) {
    fs::create_directory(d.file(kLatin1Folder));
    WriteMetopCapture(d.file(kLatin1Folder));
    return {};
}

// The run started by a shell in kLatin1Folder with `capture` as its argument (the bytes
// cannot go through a text).
Drive RunInTheLatin1Folder(const std::string& capture) {
    return [capture](const ScratchDir& d, const QStringList&) {
        return RunProgram("/bin/sh", {"-c", QString::fromStdString("cd \"$(printf 'lat\\351')\" && exec \"$0\" " + capture), CORVANA_BINARY},
                          Dir(d));
    };
}

// The run in a folder it may write but not read: the lock is a lock file's.
CorvanaResult RunWithoutReadingTheFolder(const ScratchDir& d, const QStringList& args) {
    fs::permissions(d.path(), fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::replace);
    const CorvanaResult r = RunProgram(CORVANA_BINARY, args, Dir(d), WithoutFileModeOverride);
    fs::permissions(d.path(), fs::perms::owner_all, fs::perm_options::replace);
    return r;
}

std::string skipReason;      // set by a row's set-up that cannot be had here
std::function<void()> undo;  // set by a row's set-up: what the test undoes at its end

// A tmpfs of `size` mounted on the folder for the length of the test; false where this
// process may not mount.
bool MountSmallDisk(const std::string& folder, const std::string& size) {
    fs::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        skipReason = "no tmpfs can be mounted here";
        return false;
    }
    undo = [folder] { ::umount2(folder.c_str(), MNT_DETACH); };
    return true;
}

// kCapture, whose packets go from the packet stage to the product stage through a FIFO,
// "APID.pkt" (`held` its reader): the test holds the product stage for as long as it likes.
QStringList PacketsThroughAFifo(const ScratchDir& d) {
    ::mkfifo(d.file("APID.pkt").c_str(), 0600);
    held = ::open(d.file("APID.pkt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return {QString::fromStdString(WriteMetopCapture(d.path().string()))};
}

// Takes the packets from the packet stage, gives them back to the product stage, over and
// over until at least `bytes` have gone (once when 0), and returns once the stage waits
// for more: the FIFO's write end, which the caller closes to let the stage end.
int HoldProductStage(CorvanaRun& run, const ScratchDir& d, size_t bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // a program that ended fails the writes below
    std::vector<uint8_t> packets;
    if (run.waitForLine("Starting APID packet building...", 60000)) {
        std::vector<uint8_t> buffer(1 << 16);
        for (ssize_t n; (n = ::read(held, buffer.data(), buffer.size())) != 0 && run.running();)
            if (n > 0) packets.insert(packets.end(), buffer.begin(), buffer.begin() + n);
            else QThread::msleep(1);
    }
    ::close(held);
    EXPECT_FALSE(packets.empty());
    int fd = -1;
    while ((fd = ::open(d.file("APID.pkt").c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK)) < 0 && run.running())
        QThread::msleep(1);
    ::fcntl(fd, F_SETFL, 0);
    size_t sent = 0;
    do {
        if (::write(fd, packets.data(), packets.size()) != static_cast<ssize_t>(packets.size())) break;
        sent += packets.size();
    } while (sent < bytes);
    EXPECT_TRUE(WaitUntilItWaitsIn(run, SYS_read));
    return fd;
}

// A capture of kCapture's minute that holds no pass.
QStringList JunkCaptureOfTheSameMinute(const ScratchDir& d) {
    WriteBytes(d.file("MetopA_2019-12-31_235912.bin"), NotAPass());
    return {"MetopA_2019-12-31_235912.bin"};
}

// An FY-3 capture whose date stamp is no date: the product stage fails at its start.
QStringList Fy3CaptureWithoutADate(const ScratchDir& d) {
    capgen::CaptureSpec spec;
    spec.prefix = "FY3C_";
    spec.stamp = "2019-02-30_123456";
    spec.payload = "fy3";
    spec.vcid = 5;
    spec.cadus = 8 * 30 * 3;
    if (capgen::WriteCaptureFile(spec, d.path().string()).empty()) throw std::runtime_error("capture not written");
    return {QString::fromStdString(capgen::CaptureFileName(spec))};
}
constexpr const char* kFy3Product = "FY3C_2019-02-30_1234.C10";

// The run under a file-size limit of `bytes` (`ulimit -f`): a write past it fails (EFBIG),
// and must not kill the program by its signal.
Drive UnderFileSizeLimit(rlim_t bytes) {
    return [bytes](const ScratchDir& d, const QStringList& args) {
        CorvanaRun run(args, Dir(d), [bytes] {
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        return run.finish(60000);
    };
}

// A Meteor-M pass whose intermediate files are each smaller than its product.
QStringList MeteorCapture(const ScratchDir& d) {
    capgen::CaptureSpec spec;
    spec.prefix = "MN2_";
    spec.stamp = "2020-03-03_120000";
    spec.payload = "msumr";
    spec.lineCode = capgen::ManchesterCode;
    spec.cadus = 3000;
    if (capgen::WriteCaptureFile(spec, d.path().string()).empty()) throw std::runtime_error("capture not written");
    return {QString::fromStdString(capgen::CaptureFileName(spec))};
}
constexpr const char* kMeteorProduct = "2020-03-03_1200_MN2.dat";

struct Row {
    const char* name;
    std::function<QStringList(const ScratchDir&)> setUp;  // the files; returns the arguments
    Drive drive;                                          // empty: the run to its end
    int exitCode;
    std::vector<std::string> present;  // in the log; "@" stands for the run's folder
    std::vector<std::string> absent;
    std::function<void(const ScratchDir&, const CorvanaResult&)> check;
};

// Each row a test of its own, so that the runs go side by side.
const Row kRows[] = {
        {"missing capture beside an earlier pass's files",
         [](const ScratchDir& d) {
             PutEarlierRunsFiles(d);
             return QStringList{kLaterCapture};
         },
         {}, 1,
         {"Open input file failed!\n@/MetopA_2019-07-16_090000.bin: No such file or directory\n"},
         {"Starting", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             ASSERT_FALSE(EarlierRunsFiles().at("APID.pkt").empty());  // enough for a product of its own
             ExpectEarlierRunsFilesKept(d);
             EXPECT_FALSE(Exists(d.file(kLaterProduct)));
         }},
        {"capture the recorder still holds, beside an earlier pass's files",
         [](const ScratchDir& d) {
             PutEarlierRunsFiles(d);
             WriteBytes(d.file(kLaterCapture), NotAPass());
             held = ::open(d.file(kLaterCapture).c_str(), O_RDWR | O_CLOEXEC);
             ::flock(held, LOCK_EX);  // as the recorder locks its capture
             return QStringList{kLaterCapture};
         },
         {}, 1,
         {"Open input file failed!\n@/MetopA_2019-07-16_090000.bin: locked by another program (still being "
          "recorded?)\n"},
         {"Starting", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             ::close(held);
             ExpectEarlierRunsFilesKept(d);
             EXPECT_FALSE(Exists(d.file(kLaterProduct)));
         }},
        {"first output that cannot be created",
         [](const ScratchDir& d) {
             PutEarlierRunsFiles(d);
             fs::remove(d.file("cadu.pds"));
             fs::create_directory(d.file("cadu.pds"));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 1,
         {"Open output file failed!\n@/cadu.pds: Is a directory\n"},
         {"Starting", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             ExpectEarlierRunsFilesKept(d, "cadu.pds");
             EXPECT_FALSE(Exists(d.file(kProduct)));
         }},
        {"capture that is a folder",
         [](const ScratchDir& d) {
             fs::create_directory(d.file(kCapture));
             return QStringList{kCapture};
         },
         {}, 1,
         {"Open input file failed!\n@/MetopA_2019-12-31_235958.bin: Is a directory\n"},
         {"Starting", "Read from file failed!", "DONE"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
         }},
        {"folder in the product's place",
         [](const ScratchDir& d) {
             fs::create_directory(d.file(kProduct));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 1,
         {"Open output file failed!\n@/2019-12-31_2359_M02.hpt: Is a directory\n"},
         {"Starting creating .hpt file...", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { ExpectIntermediatesKept(d); }},
        {"product name past the system's limit",
         [](const ScratchDir& d) {
             // 254 characters: the product's name, two longer, is past 255.
             const std::string name = "MetopB_" + std::string(226, 'x') + "2019-12-31_235958.bin";
             fs::rename(d.file(WriteMetopCapture(d.path().string())), d.file(name));
             return QStringList{QString::fromStdString(name)};
         },
         {}, 1,
         {"Open output file failed!\n@/MetopB_xxx", "2019-12-31_2359_M03.hpt: File name too long\n"},
         {"DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { ExpectIntermediatesKept(d); }},
        {"re-run whose product does not fit on its disk",
         [](const ScratchDir& d) {
             // The run's folder is a disk with room for the pass's intermediate files, and
             // for the earlier product, but not for this one's.
             uint64_t room = 96 * 1024;
             for (const auto& [name, bytes] : EarlierRunsFiles()) room += (bytes.size() + 4095) / 4096 * 4096;
             room += (EarlierProduct().size() + 4095) / 4096 * 4096;
             if (!MountSmallDisk(d.file("disk"), std::to_string(room))) return QStringList{};
             WriteBytes(d.file("disk/" + std::string(kProduct)), EarlierProduct());
             return QStringList{QString::fromStdString(d.file(WriteMetopCapture(d.path().string())))};
         },
         [](const ScratchDir& d, const QStringList& args) { return RunCorvana(args, Dir(d) + "/disk", 60000); },
         1,
         {"Starting creating .hpt file...", "Write to file failed! @/disk/2019-12-31_2359_M02.hpt: No space left on device"},
         {"HPT file created done!", "Finally", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult& r) {
             // The error box, headless.
             EXPECT_TRUE(Contains(r.err, "Write to file failed! " + d.file("disk/2019-12-31_2359_M02.hpt")));
             EXPECT_EQ(ReadBytes(d.file("disk/2019-12-31_2359_M02.hpt")), EarlierProduct());
             EXPECT_TRUE(Exists(d.file("disk/APID.pkt")));  // no deletion step
         }},
        {"product name that is the operator's link to a file on another disk",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("disk"));
             WriteBytes(d.file("disk/pass.hpt"), EarlierProduct());
             fs::create_symlink(d.file("disk/pass.hpt"), d.file(kProduct));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 0,
         {"MetOp processing DONE!"},
         {},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_symlink(d.file(kProduct)));
             EXPECT_EQ(ReadBytes(d.file("disk/pass.hpt")), SoloProduct());
         }},
        {"product name that is the operator's link to a FIFO a consumer reads",
         [](const ScratchDir& d) {
             ::mkfifo(d.file("consumer").c_str(), 0600);
             fs::create_symlink(d.file("consumer"), d.file(kProduct));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         [](const ScratchDir& d, const QStringList& args) {
             const int reader = ::open(d.file("consumer").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             CorvanaRun run(args, Dir(d));
             std::vector<uint8_t> got, buffer(1 << 16);
             for (bool ended = false;;) {
                 const ssize_t n = ::read(reader, buffer.data(), buffer.size());
                 if (n > 0) {
                     got.insert(got.end(), buffer.begin(), buffer.begin() + n);
                 } else if (ended) {
                     break;
                 } else {
                     ended = run.waitForEnd(1);  // read once more after the end
                 }
             }
             ::close(reader);
             EXPECT_FALSE(SoloProduct().empty());
             EXPECT_EQ(got, SoloProduct());
             return run.finish(60000);
         },
         0,
         {"MetOp processing DONE!"},
         {},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_symlink(d.file(kProduct)));
             EXPECT_TRUE(fs::is_fifo(d.file("consumer")));
         }},
        {"product name that is another user's link",
         [](const ScratchDir& d) {
             WriteBytes(d.file("elsewhere"), EarlierProduct());
             fs::create_symlink(d.file("elsewhere"), d.file(kProduct));
             if (::lchown(d.file(kProduct).c_str(), 65534, 65534) != 0) skipReason = "links cannot be given away here";
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 1,
         {"Open output file failed!\n@/2019-12-31_2359_M02.hpt: Permission denied (it leads through a symbolic link "
          "that another user placed)\n"},
         {"HPT file created done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_symlink(d.file(kProduct)));
             EXPECT_EQ(ReadBytes(d.file("elsewhere")), EarlierProduct());
         }},
        {"re-run over a restricted product of another user",
         [](const ScratchDir& d) {
             WriteBytes(d.file(kProduct), EarlierProduct());
             if (::chown(d.file(kProduct).c_str(), 65534, 50) != 0 || ::chmod(d.file(kProduct).c_str(), 0640) != 0)
                 skipReason = "files cannot be given away here";
             if (::setxattr(d.file(kProduct).c_str(), "user.station", "noaa", 4, 0) != 0)
                 skipReason = "no extended attributes here";
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 0,
         {"MetOp processing DONE!"},
         {},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kProduct)), SoloProduct());
             struct stat st {};
             ASSERT_EQ(::stat(d.file(kProduct).c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
             EXPECT_EQ(st.st_uid, 65534u);
             EXPECT_EQ(st.st_gid, 50u);
             char value[16] = {};
             EXPECT_EQ(::getxattr(d.file(kProduct).c_str(), "user.station", value, sizeof value), 4);
             EXPECT_STREQ(value, "noaa");
         }},
        {"junk capture of the same minute beside the earlier product",
         [](const ScratchDir& d) {
             WriteBytes(d.file(kProduct), EarlierProduct());
             return JunkCaptureOfTheSameMinute(d);
         },
         {}, 1,
         {"HPT file created done!  0 lines found.\n\nFinally, output file is '@/2019-12-31_2359_M02.hpt'\n",
          "MetOp processing DONE! ****************\nNo records: no product was written.\n"},
         {},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kProduct)), EarlierProduct());
         }},
        {"junk capture",
         JunkCaptureOfTheSameMinute,
         {}, 1,
         {"HPT file created done!  0 lines found.", "MetOp processing DONE! ****************\nNo records: no product was written.\n"},
         {},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_FALSE(Exists(d.file(kProduct))); }},
        {"re-run whose product stage fails, beside the earlier product",
         [](const ScratchDir& d) {
             WriteBytes(d.file(kFy3Product), EarlierProduct());
             return Fy3CaptureWithoutADate(d);
         },
         {}, 1,
         {"Starting creating .C10 file...\n"},
         {"Date stamp", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult& r) {
             EXPECT_TRUE(Contains(r.err, "'2019-02-30' is not a valid date")) << r.err;
             EXPECT_EQ(ReadBytes(d.file(kFy3Product)), EarlierProduct());
         }},
        {"product stage that fails",
         Fy3CaptureWithoutADate,
         {}, 1,
         {"Starting creating .C10 file...\n"},
         {"Date stamp", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_FALSE(Exists(d.file(kFy3Product))); }},
        {"re-run stopped in its product stage, beside the earlier product",
         [](const ScratchDir& d) {
             WriteBytes(d.file(kProduct), EarlierProduct());
             return PacketsThroughAFifo(d);
         },
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d));
             const int feed = HoldProductStage(run, d, size_t{12} << 17);
             // Meanwhile the product grows under a name that no script collecting products takes.
             const std::vector<std::string> hidden = HiddenFiles(d.path());
             EXPECT_EQ(hidden.size(), 1u);
             for (const std::string& path : hidden) {
                 EXPECT_TRUE(Contains(path, "/.2019-12-31_2359_M02.hpt.")) << path;
                 EXPECT_GT(fs::file_size(path), size_t{1} << 19) << path;
             }
             EXPECT_EQ(ReadBytes(d.file(kProduct)), EarlierProduct());
             run.signal(SIGTERM);
             const CorvanaResult r = run.finish(60000);
             ::close(feed);
             return r;
         },
         1,
         {"Starting creating .hpt file...\nProcessing run stopped!\n"},
         {"HPT file created done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kProduct)), EarlierProduct());
             EXPECT_TRUE(Exists(d.file("mpdu_x.mpd")));  // kept for inspection
         }},
        {"working folder moved while the product is written",
         PacketsThroughAFifo,
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d));
             const int feed = HoldProductStage(run, d, 0);
             const std::string moved = d.path().string() + "-moved";
             EXPECT_EQ(::rename(d.path().c_str(), moved.c_str()), 0);
             ::close(feed);  // the product stage's input ends
             const CorvanaResult r = run.finish(60000);
             EXPECT_EQ(::rename(moved.c_str(), d.path().c_str()), 0);
             return r;
         },
         0,
         {"MetOp processing DONE!", "Delete intermediate files...  OK!"},
         {"Write to file failed!"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kProduct)), SoloProduct());
             for (const char* name : kIntermediates) EXPECT_FALSE(Exists(d.file(name))) << name;
         }},
        {"intermediate file on a full disk",
         [](const ScratchDir& d) {
             fs::create_symlink("/dev/full", d.file("cvcdu.rs"));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 1,
         {"CVCDU preparing...", "Write to file failed! @/cvcdu.rs: No space left on device"},
         {"CVCDU ok!", "Starting VCDU selection...", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_TRUE(Exists(d.file("cadu.pds"))); }},
        {"intermediate files behind the operator's links to a scratch disk",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("scratch"));
             for (const char* name : kIntermediates) fs::create_symlink(d.file("scratch/" + std::string(name)), d.file(name));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 0,
         {"MetOp processing DONE!", "Delete intermediate files...  OK!"},
         {},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_empty(d.file("scratch")));  // their room is free again
             for (const char* name : kIntermediates) EXPECT_FALSE(fs::is_symlink(d.file(name))) << name;
             EXPECT_EQ(ReadBytes(d.file(kProduct)), SoloProduct());
         }},
        {"intermediate file behind the operator's link to a full scratch disk",
         [](const ScratchDir& d) {
             if (!MountSmallDisk(d.file("scratch"), "256k")) return QStringList{};
             fs::create_symlink(d.file("scratch/cadu.pds"), d.file("cadu.pds"));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 1,
         {"Write to file failed! @/cadu.pds: No space left on device\n"},
         {"ASM detection done!", "DONE"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_empty(d.file("scratch")));  // the partial file is not whole
             EXPECT_FALSE(fs::is_symlink(d.file("cadu.pds")));
         }},
        {"capture named like an intermediate file",
         [](const ScratchDir& d) {
             WriteBytes(d.file("MN2_.mnx"), NotAPass());
             return QStringList{"MN2_.mnx", "DR_n", "RS_n", "MN_n"};
         },
         {}, 1,
         {"Refused: the input file is '@/MN2_.mnx', which this run would overwrite or delete.\n"},
         {"Starting", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file("MN2_.mnx")), NotAPass());
             EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
         }},
        {"capture reached through a folder",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("MetopA_d"));
             WriteBytes(d.file("cadu.pds"), NotAPass());
             return QStringList{"MetopA_d/../cadu.pds"};
         },
         {}, 1,
         {"Refused: the input file is '@/cadu.pds', which this run would overwrite or delete.\n"},
         {"Starting"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_EQ(ReadBytes(d.file("cadu.pds")), NotAPass()); }},
        {"absolute capture path in a folder whose name is no UTF-8 text",
         CaptureInALatin1Folder,
         RunInTheLatin1Folder("\"$PWD/MetopA_2019-12-31_235958.bin\""), 0,
         {"Finally, output file is '@/" + kLatin1Folder + "/2019-12-31_2359_M02.hpt'", "MetOp processing DONE!"},
         {"Open input file failed!"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kLatin1Folder + "/" + kProduct)), SoloProduct());
         }},
        {"relative capture path in a folder whose name is no UTF-8 text",
         CaptureInALatin1Folder,
         RunInTheLatin1Folder("MetopA_2019-12-31_235958.bin"), 0,
         {"Finally, output file is '@/" + kLatin1Folder + "/2019-12-31_2359_M02.hpt'", "MetOp processing DONE!"},
         {"Open input file failed!"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kLatin1Folder + "/" + kProduct)), SoloProduct());
         }},
        {"absolute capture path",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("passes"));
             const std::string name = WriteMetopCapture(d.file("passes"));
             return QStringList{QString::fromStdString(d.file("passes/" + name))};
         },
         {}, 0,
         {"Finally, output file is '@/2019-12-31_2359_M02.hpt'", "MetOp processing DONE!"},
         {"Open input file failed!"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_GT(fs::file_size(d.file(kProduct)), 0u); }},
        {"lock file that is a link, in a folder the run may write but not read",
         [](const ScratchDir& d) {
             fs::create_symlink(d.file("taken"), d.file(".corvana.lock"));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         RunWithoutReadingTheFolder, 1,
         {"Refused: @ cannot be locked against another run: @/.corvana.lock: Too many levels of symbolic links\n"},
         {"Starting"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_FALSE(Exists(d.file("taken")));
             EXPECT_TRUE(fs::is_symlink(d.file(".corvana.lock")));
             fs::remove(d.file(".corvana.lock"));
         }},
        {"lock file that is a FIFO, in a folder the run may write but not read",
         [](const ScratchDir& d) {
             ::mkfifo(d.file(".corvana.lock").c_str(), 0600);  // no writer ever opens it
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         RunWithoutReadingTheFolder, 1,
         {"Refused: @ cannot be locked against another run: @/.corvana.lock: File exists\n"},
         {"Starting"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_fifo(d.file(".corvana.lock")));
             fs::remove(d.file(".corvana.lock"));
         }},
        {"lock file replaced while the run takes its lock, in a folder the run may write but not read",
         [](const ScratchDir& d) { return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))}; },
         [](const ScratchDir& d, const QStringList& args) {
             // Every lock the run takes waits a second first: meanwhile the run that held
             // the file it opened has ended and removed it, and another has made its own
             // under the name and holds it (the test).
             int other = -1;
             fs::permissions(d.path(), fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::replace);
             const CorvanaResult r = RunProgram(
                 "/usr/bin/strace", QStringList{"-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                                                "inject=flock:delay_enter=1000000", CORVANA_BINARY} + args,
                 Dir(d), WithoutFileModeOverride, [&] {
                     QElapsedTimer waited;
                     waited.start();
                     while (!fs::is_regular_file(fs::symlink_status(d.file(".corvana.lock"))) && waited.elapsed() < 20000)
                         QThread::msleep(1);
                     other = ::open(d.file("other").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
                     ::flock(other, LOCK_EX);
                     ::rename(d.file("other").c_str(), d.file(".corvana.lock").c_str());
                 });
             ::close(other);
             fs::permissions(d.path(), fs::perms::owner_all, fs::perm_options::replace);
             fs::remove(d.file(".corvana.lock"));
             return r;
         },
         1,
         {"Refused: another run is working in @\n"},
         {"Starting"},
         [](const ScratchDir&, const CorvanaResult&) {}},
        {"second run in the folder while the first works",
         [](const ScratchDir& d) { return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))}; },
         SecondRunRefused(false), 0,
         {"MetOp processing DONE!", "Delete intermediate files...  OK!"},
         {"Refused"},
         [](const ScratchDir&, const CorvanaResult&) {}},
        {"second run in a folder the runs may write but not read",
         [](const ScratchDir& d) { return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))}; },
         SecondRunRefused(true), 0,
         {"MetOp processing DONE!", "Delete intermediate files...  OK!"},
         {"Refused"},
         [](const ScratchDir&, const CorvanaResult&) {}},
        {"folder the run may neither read nor write",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("passes"));
             const std::string name = WriteMetopCapture(d.file("passes"));
             fs::permissions(d.path(), fs::perms::owner_exec);
             return QStringList{QString::fromStdString(d.file("passes/" + name))};
         },
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d), WithoutFileModeOverride);
             return run.finish(60000);
         },
         1,
         {"Refused: @ cannot be locked against another run: @/.corvana.lock: Permission denied\n"},
         {"Starting"},
         [](const ScratchDir& d, const CorvanaResult&) {
             fs::permissions(d.path(), fs::perms::owner_all);
             EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);  // "passes"
         }},
        {"termination signal while the product is written",
         [](const ScratchDir& d) {
             // The product's name is a FIFO: the test, reading it, holds the stage in its
             // writes for as long as it likes. A product of a megabyte or more: its first
             // bytes come out long before its last record.
             ::mkfifo(d.file(kProduct).c_str(), 0600);
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string(), 4000))};
         },
         [](const ScratchDir& d, const QStringList& args) {
             const int reader = ::open(d.file(kProduct).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             CorvanaRun run(args, Dir(d));
             std::vector<char> buffer(1 << 16);
             auto readSome = [&] { return ::read(reader, buffer.data(), buffer.size()) > 0; };
             // Once the product's first bytes have come, the stage is writing it.
             while (!readSome() && !run.waitForEnd(10)) {
             }
             run.signal(SIGTERM);
             QThread::msleep(200);  // the stage waits in a write meanwhile
             while (!run.waitForEnd(10))
                 while (readSome()) {
                 }
             ::close(reader);
             return run.finish(60000);
         },
         1,
         {"Starting creating .hpt file...\nProcessing run stopped!\n"},
         {"HPT file created done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_TRUE(fs::is_fifo(d.file(kProduct)));  // the name is the operator's FIFO still
             ExpectIntermediatesKept(d);                  // kept for inspection
         }},
        {"product FIFO whose reader stalls",
         [](const ScratchDir& d) {
             // A product smaller than the output's buffer: it goes out at the close, which
             // waits once the pipe is full.
             ::mkfifo(d.file(kProduct).c_str(), 0600);
             held = ::open(d.file(kProduct).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never read
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d));
             EXPECT_TRUE(run.waitForLine("Starting creating .hpt file...", 60000));
             EXPECT_TRUE(WaitUntilItWaitsIn(run, SYS_write));
             run.signal(SIGTERM);  // once: a stop must not wait for a second
             return run.finish(60000);
         },
         1,
         {"Starting creating .hpt file...\nProcessing run stopped!\n"},
         {"Write to file failed!", "HPT file created done!", "DONE"},
         [](const ScratchDir& d, const CorvanaResult& r) {
             ::close(held);
             EXPECT_FALSE(Contains(r.err, "Write to file failed!"));
             EXPECT_TRUE(fs::is_fifo(d.file(kProduct)));
         }},
        {"intermediate FIFO whose reader stalls",
         [](const ScratchDir& d) {
             ::mkfifo(d.file("cadu.pds").c_str(), 0600);
             held = ::open(d.file("cadu.pds").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never read
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d));
             EXPECT_TRUE(run.waitForLine("Starting ASM detection...", 60000));
             EXPECT_TRUE(WaitUntilItWaitsIn(run, SYS_write));
             run.signal(SIGTERM);
             return run.finish(60000);
         },
         1,
         {"Starting ASM detection...\nProcessing run stopped!\n"},
         {"Write to file failed!", "ASM detection done!", "DONE"},
         [](const ScratchDir&, const CorvanaResult&) { ::close(held); }},
        {"no capture argument", [](const ScratchDir&) { return QStringList{}; }, {}, 2, {}, {},
         [](const ScratchDir& d, const CorvanaResult& r) {
             EXPECT_TRUE(r.out.empty());
             EXPECT_TRUE(Contains(r.err, "Usage: corvana CAPTURE")) << r.err;
             EXPECT_TRUE(fs::is_empty(d.path()));
         }},
        {"empty capture argument", [](const ScratchDir&) { return QStringList{""}; }, {}, 2, {}, {},
         [](const ScratchDir&, const CorvanaResult& r) {
             EXPECT_TRUE(r.out.empty());
             EXPECT_TRUE(Contains(r.err, "Usage: corvana CAPTURE")) << r.err;
         }},
        {"capture FIFO that no writer opens, and SIGINT",
         [](const ScratchDir& d) {
             ::mkfifo(d.file(kCapture).c_str(), 0600);
             return QStringList{kCapture};
         },
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d));
             WaitUntilItWaitsIn(run, SYS_openat);
             EXPECT_EQ(InheritedSockets(run.pid()), std::vector<std::string>{});  // the signals' pair too
             run.signal(SIGINT);
             return run.finish(60000);
         },
         1,
         {"Processing run stopped!\n"},
         {"Starting", "DONE"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_FALSE(Exists(d.file("cadu.pds"))); }},
        {"capture that stalls in a read",
         [](const ScratchDir& d) {
             ::mkfifo(d.file(kCapture).c_str(), 0600);
             held = ::open(d.file(kCapture).c_str(), O_RDWR | O_CLOEXEC);  // a writer that sends nothing
             return QStringList{kCapture};
         },
         SignalAfter("Starting ASM detection...", 200, SIGTERM), 1,
         {"Starting ASM detection...\nProcessing run stopped!\n"},
         {"ASM detection done!", "DONE"},
         [](const ScratchDir&, const CorvanaResult&) { ::close(held); }},
        {"termination signal to a thread other than the main one, while a read waits",
         [](const ScratchDir& d) {
             ::mkfifo(d.file(kCapture).c_str(), 0600);
             held = ::open(d.file(kCapture).c_str(), O_RDWR | O_CLOEXEC);  // a writer that sends nothing
             return QStringList{kCapture};
         },
         [](const ScratchDir& d, const QStringList& args) {
             CorvanaRun run(args, Dir(d));
             EXPECT_TRUE(run.waitForLine("Starting ASM detection...", 60000));
             EXPECT_TRUE(WaitUntilItWaitsIn(run, SYS_read));
             const pid_t other = OtherThread(run.pid());
             EXPECT_NE(other, 0) << "no other thread takes the signal";
             run.signalThread(other, SIGTERM);
             return run.finish(60000);
         },
         1,
         {"Starting ASM detection...\nProcessing run stopped!\n"},
         {"ASM detection done!", "DONE"},
         [](const ScratchDir&, const CorvanaResult&) { ::close(held); }},
        {"termination signal during a run over a large capture",
         [](const ScratchDir& d) {
             // Sparse: 2 GiB that take the search many seconds but no disk.
             const std::string name = "MetopA_2019-07-15_101500.bin";
             std::ofstream(d.file(name)).close();
             fs::resize_file(d.file(name), uintmax_t{2} << 30);
             return QStringList{QString::fromStdString(name)};
         },
         SignalAfter("Starting ASM detection...", 500, SIGTERM), 1,
         {"Starting ASM detection...\nProcessing run stopped!\n"},
         {"ASM detection done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_TRUE(Exists(d.file("cadu.pds"))); }},  // kept for inspection
        {"file-size limit in the first stage",
         [](const ScratchDir& d) { return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))}; },
         UnderFileSizeLimit(100 * 1024), 1,
         {"Write to file failed! @/cadu.pds: File too large\n"},
         {"ASM detection done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult& r) {
             EXPECT_TRUE(Contains(r.err, "Write to file failed!"));
             EXPECT_FALSE(Exists(d.file("cadu.pds")));  // not whole
         }},
        {"file-size limit in the product stage, beside the earlier product",
         [](const ScratchDir& d) {
             WriteBytes(d.file(kMeteorProduct), EarlierProduct());
             return MeteorCapture(d);
         },
         // Above every intermediate file (3072000 bytes at most), below the product.
         UnderFileSizeLimit(3200 * 1024), 1,
         {"Starting creating .dat file...\nWrite to file failed! @/2020-03-03_1200_MN2.dat: File too large\n"},
         {"Finally", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file(kMeteorProduct)), EarlierProduct());
             EXPECT_TRUE(Exists(d.file("MN2_.mnx")));  // no deletion step
         }},
        {"hang-up during a run",
         [](const ScratchDir& d) {
             const std::string name = "MetopA_2019-07-15_101500.bin";
             std::ofstream(d.file(name)).close();
             fs::resize_file(d.file(name), uintmax_t{2} << 30);
             return QStringList{QString::fromStdString(name)};
         },
         SignalAfter("Starting ASM detection...", 500, SIGHUP), 1,
         {"Starting ASM detection...\nProcessing run stopped!\n"},
         {"ASM detection done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_TRUE(Exists(d.file("cadu.pds"))); }},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

}  // namespace

class CorvanaHeadlessRun : public ::testing::TestWithParam<Row> {};

TEST_P(CorvanaHeadlessRun, EndsHonestlyAndDestroysNothing) {
    const Row& row = GetParam();
    const ScratchDir dir;
    struct Undo {
        ~Undo() {
            if (undo) undo();
            undo = nullptr;
            skipReason.clear();
        }
    } undoAtTheEnd;
    const QStringList args = row.setUp(dir);
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    const CorvanaResult r = row.drive ? row.drive(dir, args) : RunCorvana(args, Dir(dir), 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    auto inFolder = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path().string());
        return text;
    };
    for (const std::string& text : row.present) EXPECT_TRUE(Contains(r.out, inFolder(text))) << text << "\n" << r.out;
    for (const std::string& text : row.absent) EXPECT_FALSE(Contains(r.out, text)) << text << "\n" << r.out;
    if (r.msAfterSignal >= 0) {
        EXPECT_LT(r.msAfterSignal, 2000);
    }
    row.check(dir, r);
    // No temporary file after any end, nor a run's lock file.
    EXPECT_EQ(HiddenFiles(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Faults, CorvanaHeadlessRun, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             bool upper = true;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (*c == '\'') continue;
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                                     upper = false;
                                 } else {
                                     upper = true;
                                 }
                             }
                             return name;
                         });

// The scheduler's record of the run is lost: the run still makes its whole product, and
// its exit status says the log is lost.
TEST(CorvanaHeadless, ALogThatCannotBeWrittenFailsTheRunButNotItsProduct) {
    const struct {
        const char* name;
        bool fullDisk;  // else a pipe whose reader leaves after the first line, as `| head` does
        const char* reason;
    } cases[] = {
        {"log on a full disk", true, "No space left on device"},
        {"log reader that leaves", false, "Broken pipe"},
    };
    std::signal(SIGPIPE, SIG_IGN);  // a program that ended fails the writes below
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        const std::string name = WriteMetopCapture(dir.path().string());
        const std::vector<uint8_t> capture = ReadBytes(dir.file(name));
        // The capture comes through a FIFO, after the reader has left: the log's later
        // lines are certain to find it gone.
        fs::remove(dir.file(name));
        ::mkfifo(dir.file(name).c_str(), 0600);
        const int feed = ::open(dir.file(name).c_str(), O_RDWR | O_CLOEXEC);
        int log[2] = {-1, -1};
        ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
        QProcess p;
        p.setProcessEnvironment(UnattendedEnvironment());
        p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        if (c.fullDisk) {
            p.setStandardOutputFile("/dev/full");
        } else {
            const int logEnd = log[1];
            p.setChildProcessModifier([logEnd] { ::dup2(logEnd, STDOUT_FILENO); });
        }
        p.start(CORVANA_BINARY, {QString::fromStdString(name)});
        ::close(log[1]);
        if (!c.fullDisk) {
            std::string head;
            char ch;
            while (head.find('\n') == std::string::npos && ::read(log[0], &ch, 1) == 1) head += ch;
            EXPECT_EQ(head, "Starting ASM detection...\n");
        }
        ::close(log[0]);
        for (size_t at = 0; at < capture.size();) {
            const ssize_t n = ::write(feed, capture.data() + at, capture.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::close(feed);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);  // not killed by the signal
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(Contains(p.readAllStandardError().toStdString(), c.reason));
        EXPECT_EQ(ReadBytes(dir.file(kProduct)), SoloProduct());
        EXPECT_FALSE(Exists(dir.file("cadu.pds")));  // the run went on to its end
    }
}

// A run killed in its product stage (SIGKILL, a power cut) leaves its hidden temporary
// product with the room taken for it; the next run in the folder removes it, and what is
// not surely such a leftover stays.
TEST(CorvanaHeadless, TheNextRunRemovesTheTemporaryProductOfAKilledRun) {
    const ScratchDir d;
    const QStringList args = PacketsThroughAFifo(d);
    {
        CorvanaRun run(args, Dir(d));
        const int feed = HoldProductStage(run, d, 0);
        run.signal(SIGKILL);
        run.finish(60000);
        ::close(feed);
    }
    ASSERT_EQ(HiddenFiles(d.path()).size(), 1u);
    fs::remove(d.file("APID.pkt"));
    // Of the same naming: the other products'.
    for (const char* name : {".FY3C_2019-02-30_1234.C10.abcDEF", ".2020-03-03_1200_MN22.dat.q1w2e3"})
        WriteBytes(d.file(name), NotAPass());
    // Kept: another user's; one a run writes (it holds the lock); a link; other namings.
    const std::vector<std::string> kept = {".2019-07-16_0900_M02.hpt.Locked", ".2019-07-16_0900_M02.hpt.Nobody",
                                           ".2019-07-16_0900_M02.hpt.Linked", ".2019-07-16_0900_M02.hpt.notes",
                                           ".MetopA_2019-07-16_090000.bin.abcdef"};
    for (const std::string& name : kept)
        if (name != ".2019-07-16_0900_M02.hpt.Linked") WriteBytes(d.file(name), NotAPass());
    fs::create_symlink(d.file(kLaterProduct), d.file(".2019-07-16_0900_M02.hpt.Linked"));
    WriteBytes(d.file(kLaterProduct), NotAPass());
    ASSERT_EQ(::chown(d.file(".2019-07-16_0900_M02.hpt.Nobody").c_str(), 65534, 65534), 0);
    const int locked = ::open(d.file(".2019-07-16_0900_M02.hpt.Locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    const CorvanaResult r = RunCorvana(args, Dir(d), 60000);
    ::close(locked);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(d.file(kProduct)), SoloProduct());
    std::vector<std::string> hidden;
    for (const std::string& path : HiddenFiles(d.path())) hidden.push_back(fs::path(path).filename());
    std::sort(hidden.begin(), hidden.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hidden, expected);
}

// The run's product is on the disk before the run reports it: a power cut right after the
// run (the file system shut down without writing its log) finds the new product whole in
// place of the older one, never zeros nor nothing.
TEST(CorvanaHeadless, AProductReportedWithExitZeroSurvivesAPowerCut) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a file system";
    const ScratchDir d;
    const std::string image = d.file("disk.img"), disk = d.file("disk");
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    std::ofstream(image).close();
    fs::resize_file(image, 64 << 20);
    fs::create_directory(disk);
    // A long commit interval: nothing reaches the log unless the program asks for it.
    const QStringList mount = {"-o", "loop,commit=60", QString::fromStdString(image), QString::fromStdString(disk)};
    if (!run("mkfs.ext4", {"-q", "-F", QString::fromStdString(image)}) || !run("mount", mount))
        GTEST_SKIP() << "no ext4 file system can be loop-mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string capture = d.file(WriteMetopCapture(d.path().string()));
    WriteBytes(disk + "/" + kProduct, EarlierProduct());
    ::sync();

    const CorvanaResult r = RunCorvana({QString::fromStdString(capture)}, QString::fromStdString(disk), 60000);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    {
        const int folder = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        uint32_t noLogFlush = 2;  // EXT4_GOING_FLAGS_NOLOGFLUSH
        const bool shutDown = ::ioctl(folder, _IOR('X', 125, uint32_t), &noLogFlush) == 0;  // EXT4_IOC_SHUTDOWN
        ::close(folder);
        ASSERT_TRUE(shutDown) << std::strerror(errno);
    }
    ASSERT_EQ(::umount(disk.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(run("mount", mount));
    EXPECT_FALSE(SoloProduct().empty());
    EXPECT_EQ(ReadBytes(disk + "/" + kProduct), SoloProduct());
}

namespace {

// A command run to its end as user nobody: true when it succeeded.
bool AsNobody(const QStringList& command) {
    QProcess p;
    p.start("/usr/bin/setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// The run's folder may be shared (a drop folder, /tmp): the rule for what is written through
// is tested on the shared code; through the program, the operator's link at an intermediate
// file's name is followed, and the link of the folder's owner, another user, is refused
// before anything is written.
TEST(CorvanaHeadless, AnIntermediateNameIsWrittenThroughOnlyTheOperatorsOwnLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    if (!AsNobody({"/bin/true"})) GTEST_SKIP() << "user nobody cannot run programs here";
    using Plant = std::function<void(const ScratchDir&, const std::string& target)>;
    const struct {
        const char* what;
        Plant plant;  // the folder's mode and owner, and a link at "cadu.pds" to the target
        bool followed;
    } rows[] = {
        {"the operator's link in another user's sticky folder",
         [](const ScratchDir& d, const std::string& target) {
             ASSERT_EQ(::chown(d.path().c_str(), 65534, 65534), 0);
             fs::permissions(d.path(), fs::perms::all | fs::perms::sticky_bit);
             fs::create_symlink(target, d.file("cadu.pds"));
         },
         true},
        {"the link of the folder's owner",
         [&](const ScratchDir& d, const std::string& target) {
             ASSERT_EQ(::chown(d.path().c_str(), 65534, 65534), 0);
             ASSERT_TRUE(AsNobody({"/bin/ln", "-s", QString::fromStdString(target),
                                   QString::fromStdString(d.file("cadu.pds"))}));
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ScratchDir d;
        const std::string name = WriteMetopCapture(d.path().string());
        // Root's own file, in a folder only root may enter.
        fs::create_directory(d.file("vault"));
        fs::permissions(d.file("vault"), fs::perms::owner_all, fs::perm_options::replace);
        const std::string target = d.file("vault/file");
        std::ofstream(target) << "precious\n";
        row.plant(d, target);
        if (::testing::Test::HasFatalFailure()) return;

        const CorvanaResult r = RunCorvana({QString::fromStdString(name)}, Dir(d), 60000);
        if (row.followed) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_FALSE(Exists(target));  // written through, and removed with the link at the end
            EXPECT_EQ(ReadBytes(d.file(kProduct)), SoloProduct());
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_TRUE(Contains(r.out, "Open output file failed!\n" + d.file("cadu.pds") +
                                            ": Permission denied (it leads through a symbolic link that another "
                                            "user placed)\n"))
                << r.out;
            EXPECT_FALSE(Contains(r.out, "ASM detection done!"));
            EXPECT_EQ(ReadBytes(target), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'}));
            EXPECT_TRUE(fs::is_symlink(d.file("cadu.pds")));
            EXPECT_FALSE(Exists(d.file(kProduct)));
        }
    }
}
