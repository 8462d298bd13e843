// The unattended program where a station needs it to be honest: a full disk, a capture the
// run would destroy or cannot read, an absolute capture path, and a termination signal
// mid-run.
#include "corvana_process.h"
#include "scratch_dir.h"

#include "tools/capgen/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace corvana::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProduct = "2019-12-31_2359_M02.hpt";

// A short MetOp pass whose product holds records; returns its file name.
std::string WriteMetopCapture(const std::string& folder) {
    capgen::CaptureSpec spec;
    spec.prefix = "MetopA_";
    spec.stamp = "2019-12-31_235958";
    spec.payload = "metop";
    spec.cadus = 720;
    if (capgen::WriteCaptureFile(spec, folder).empty()) throw std::runtime_error("capture not written");
    return capgen::CaptureFileName(spec);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CorvanaHeadless, FailuresEndTheRunLoudlyAndNothingIsDestroyed) {
    const std::vector<uint8_t> capture = RandomBytes(64 * 1024, 11);
    const CorvanaSignal sigterm{"Starting ASM detection...", 500, SIGTERM};
    const struct {
        const char* name;
        std::function<QStringList(const ScratchDir&)> setUp;  // the files; returns the arguments
        const CorvanaSignal* signal;
        int exitCode;
        std::vector<std::string> present;  // in the log; "@" stands for the run's folder
        std::vector<std::string> absent;
        std::function<void(const ScratchDir&, const CorvanaResult&)> check;
    } rows[] = {
        {"product on a full disk",
         [](const ScratchDir& d) {
             fs::create_symlink("/dev/full", d.file(kProduct));
             return QStringList{QString::fromStdString(WriteMetopCapture(d.path().string()))};
         },
         nullptr, 1,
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
         nullptr, 1,
         {"CVCDU preparing...", "Write to file failed! @/cvcdu.rs: No space left on device"},
         {"CVCDU ok!", "Starting VCDU selection...", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_TRUE(Exists(d.file("cadu.pds"))); }},
        {"capture named like an intermediate file",
         [&](const ScratchDir& d) {
             WriteBytes(d.file("MN2_.mnx"), capture);
             return QStringList{"MN2_.mnx", "DR_n", "RS_n", "MN_n"};
         },
         nullptr, 1,
         {"Refused: the input file is '@/MN2_.mnx', which this run would overwrite or delete.\n"},
         {"Starting", "Delete intermediate files"},
         [&](const ScratchDir& d, const CorvanaResult&) {
             EXPECT_EQ(ReadBytes(d.file("MN2_.mnx")), capture);
             EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
         }},
        {"capture reached through a folder",
         [&](const ScratchDir& d) {
             fs::create_directory(d.file("MetopA_d"));
             WriteBytes(d.file("cadu.pds"), capture);
             return QStringList{"MetopA_d/../cadu.pds"};
         },
         nullptr, 1,
         {"Refused: the input file is '@/cadu.pds', which this run would overwrite or delete.\n"},
         {"Starting"},
         [&](const ScratchDir& d, const CorvanaResult&) { EXPECT_EQ(ReadBytes(d.file("cadu.pds")), capture); }},
        {"capture that cannot be read",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("MetopA_2019-07-15_101500.bin"));
             return QStringList{"MetopA_2019-07-15_101500.bin"};
         },
         nullptr, 1,
         {"Starting ASM detection...\nRead from file failed! @/MetopA_2019-07-15_101500.bin: Is a directory\n"},
         {"ASM detection done!", "CVCDU preparing...", "DONE", "Delete intermediate files"},
         [](const ScratchDir&, const CorvanaResult& r) { EXPECT_TRUE(Contains(r.err, "Read from file failed!")); }},
        {"absolute capture path",
         [](const ScratchDir& d) {
             fs::create_directory(d.file("passes"));
             const std::string name = WriteMetopCapture(d.file("passes"));
             return QStringList{QString::fromStdString(d.file("passes/" + name))};
         },
         nullptr, 0,
         {"Finally, output file is '@/2019-12-31_2359_M02.hpt'", "MetOp processing DONE!"},
         {"Open input file failed!"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_GT(fs::file_size(d.file(kProduct)), 0u); }},
        {"termination signal during a run over a large capture",
         [](const ScratchDir& d) {
             // Sparse: 2 GiB that take the search many seconds but no disk.
             const std::string name = "MetopA_2019-07-15_101500.bin";
             std::ofstream(d.file(name)).close();
             fs::resize_file(d.file(name), uintmax_t{2} << 30);
             return QStringList{QString::fromStdString(name)};
         },
         &sigterm, 1,
         {"Starting ASM detection...\nProcessing run stopped!\n"},
         {"ASM detection done!", "DONE", "Delete intermediate files"},
         [](const ScratchDir& d, const CorvanaResult&) { EXPECT_TRUE(Exists(d.file("cadu.pds"))); }},  // kept for inspection
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDir dir;
        const QStringList args = row.setUp(dir);
        const CorvanaResult r = RunCorvana(args, QString::fromStdString(dir.path().string()), 60000, row.signal);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
        auto inFolder = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path().string());
            return text;
        };
        for (const std::string& text : row.present) EXPECT_TRUE(Contains(r.out, inFolder(text))) << text << "\n" << r.out;
        for (const std::string& text : row.absent) EXPECT_FALSE(Contains(r.out, text)) << text << "\n" << r.out;
        if (row.signal) {
            EXPECT_LT(r.msAfterSignal, 2000);
        }
        row.check(dir, r);
    }
}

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
