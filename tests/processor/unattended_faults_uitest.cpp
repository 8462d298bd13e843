// The unattended program where a station needs it to be honest: files a stage cannot
// open beside another pass's files, a full disk, a capture the run would destroy, a
// second run in the folder, a run started without a capture, and signals that must end a
// run whatever it waits for.
#include "corvana_process.h"
#include "scratch_dir.h"

#include "tools/capgen/capture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The files a pass leaves when its product cannot be written (a full disk): what a later
// run must neither take for its own nor delete.
const Files& EarlierRunsFiles() {
    static const Files files = [] {
        const ScratchDir dir;
        fs::create_symlink("/dev/full", dir.file(kProduct));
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

// True while the program's main thread waits in an open.
bool WaitsInOpen(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    return in >> call && call == SYS_openat;
}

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
        {"product on a full disk",
         [](const ScratchDir& d) {
             fs::create_symlink("/dev/full", d.file(kProduct));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         {}, 1,
         {"Write to file failed! @/2019-12-31_2359_M02.hpt: No space left on device"},
         {"HPT file created done!", "Finally", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult& r) {
             // The error box, headless.
             EXPECT_TRUE(Contains(r.err, "Write to file failed! " + d.file(kProduct)));
             EXPECT_FALSE(fs::is_symlink(d.file(kProduct)));  // not left as if it were whole
             EXPECT_TRUE(Exists(d.file("APID.pkt")));         // no deletion step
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
        {"second run in the folder while the first works",
         [](const ScratchDir& d) { return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))}; },
         [](const ScratchDir& d, const QStringList& args) {
             std::vector<uint8_t> solo;
             {
                 const ScratchDir alone;
                 fs::copy_file(d.file(kCapture), alone.file(kCapture));
                 EXPECT_EQ(RunCorvana(args, Dir(alone), 60000).exitCode, 0);
                 solo = ReadBytes(alone.file(kProduct));
             }
             CorvanaRun first(args, Dir(d));
             EXPECT_TRUE(first.waitForLine("Starting ASM detection...", 60000));
             first.signal(SIGSTOP);  // however long the second takes, the first is working
             const CorvanaResult second = RunCorvana(args, Dir(d), 60000);
             first.signal(SIGCONT);
             EXPECT_EQ(second.exitCode, 1);
             EXPECT_EQ(second.out, "Refused: another run is working in " + d.path().string() + "\n");
             const CorvanaResult r = first.finish(60000);
             EXPECT_FALSE(solo.empty());
             EXPECT_EQ(ReadBytes(d.file(kProduct)), solo);
             return r;
         },
         0,
         {"MetOp processing DONE!", "Delete intermediate files...  OK!"},
         {"Refused"},
         [](const ScratchDir&, const CorvanaResult&) {}},
        {"termination signal while the product is written",
         [](const ScratchDir& d) {
             // The product's name leads to a FIFO: the test, reading it, holds the stage in
             // its writes for as long as it likes. A product of a megabyte or more: its
             // first bytes come out long before its last record.
             ::mkfifo(d.file("product.fifo").c_str(), 0600);
             fs::create_symlink(d.file("product.fifo"), d.file(kProduct));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string(), 4000))};
         },
         [](const ScratchDir& d, const QStringList& args) {
             const int reader = ::open(d.file("product.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
             EXPECT_FALSE(fs::is_symlink(d.file(kProduct)));  // no product under the pass's name
             EXPECT_FALSE(Exists(d.file(kProduct)));
             ExpectIntermediatesKept(d);  // kept for inspection
         }},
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
             // Seen in the open twice in a row: not one of the start-up's passing opens.
             QElapsedTimer waited;
             waited.start();
             for (int seen = 0; seen < 2 && waited.elapsed() < 60000 && run.running(); QThread::msleep(50))
                 seen = WaitsInOpen(run.pid()) ? seen + 1 : 0;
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
    const QStringList args = row.setUp(dir);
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

TEST(CorvanaHeadless, ALogThatCannotBeWrittenFailsTheRun) {
    // A whole product, but the scheduler's log of the run is lost on a full disk.
    const ScratchDir dir;
    const std::string name = WriteMetopCapture(dir.path().string());
    QProcess p;
    p.setProcessEnvironment(UnattendedEnvironment());
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    p.setStandardOutputFile("/dev/full");
    p.start(CORVANA_BINARY, {QString::fromStdString(name)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(Contains(p.readAllStandardError().toStdString(), "No space left on device"));
    EXPECT_GT(fs::file_size(dir.file(kProduct)), 0u);
}
