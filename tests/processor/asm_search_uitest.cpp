// The sync-marker search in an unattended run of the program on a generated pass.
#include "corvana_process.h"
#include "tools/capgen/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <unistd.h>

TEST(CorvanaHeadless, ImpairedMetopPassIsFoundAndCorrected) {
    // Noise after the pass would give one record of noise (the lock takes it): see the
    // stage's tests; here every record must be a corrected frame.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("corvana-asm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    capgen::CaptureSpec spec;
    spec.prefix = "MetopA_";
    spec.stamp = "2019-07-15_101500";
    spec.cadus = 2000;
    spec.noiseBefore = 100000;
    spec.leadBits = 5;
    spec.inverted = true;
    spec.errors = 16;
    const std::string name = capgen::CaptureFileName(spec);
    ASSERT_FALSE(capgen::WriteCaptureFile(spec, dir.string()).empty());

    const CorvanaResult r = RunCorvana({QString::fromStdString(name), "DR_n", "RS_y"}, QString::fromStdString(dir.string()));
    ASSERT_TRUE(r.finished);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ASM detection done!  (\\d+) lines found\\.\n"))) << r.out;
    const int found = std::stoi(m[1]);
    EXPECT_GE(found, 1998) << r.out;
    EXPECT_LE(found, 2000);
    EXPECT_NE(r.out.find("\nUncorrectable R-S errors 0 \n"), std::string::npos) << r.out;
    // Every corrected frame keeps its virtual channel.
    EXPECT_NE(r.out.find("Vcdu selection done!  " + std::to_string(found) + " lines found."), std::string::npos)
        << r.out;
    std::filesystem::remove_all(dir);
}
