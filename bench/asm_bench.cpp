// Throughput of the sync-marker search over a generated capture, in sync and over noise,
// with Reed-Solomon decoding on and off, against `cat file > /dev/null` in the same run;
// and the peak memory of the stage for a small and a large input.
//
//   asm_bench [--size 400M] [--dir DIR]
//
// Each measurement runs in a child process so that its peak RSS is its own.
#include "bench/stage_bench.h"
#include "processor/core/asm_search.h"
#include "processor/core/plain_host.h"
#include "tools/capgen/cadu.h"
#include "tools/capgen/capture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using bench::InChild;
using bench::Measure;

// Meant for a child made by InChild, since the chdir would otherwise move the whole benchmark. The
// return value becomes the child's exit code: 3 if the directory can't be entered, 1 if the stage
// never logged its completion line, 0 otherwise.
int RunStage(const std::string& dir, const std::string& input, bool rs) {
    if (::chdir(dir.c_str()) != 0) return 3;
    corvana::PlainHost host(false);
    host.s.AsmIn1Edit = input;
    host.s.RSolomon = rs;
    corvana::RunValues values;
    std::string found;
    host.onLog = [&](std::string_view line) {
        // rfind with position 0 tests only the start of the line. The text is copied because the
        // view need not outlive the callback.
        if (line.rfind("ASM detection done!", 0) == 0) found = line;
    };
    corvana::DetectAsmFrames(host, values);
    std::fprintf(stderr, "    %s\n", found.c_str());
    return found.empty() ? 1 : 0;
}

// Size is in bytes. An in-sync capture holds whole CADUs only, so a remainder is dropped; with
// noise set, errors is ignored. The stamp is fixed, so callers sharing a directory must pass
// different prefixes to get separate files. A failed write ends the program.
std::string Generate(const std::string& dir, const char* prefix, uint64_t size, bool noise, int errors = 0) {
    capgen::CaptureSpec spec;
    spec.prefix = prefix;
    spec.stamp = "2020-01-01_000000";
    spec.seed = 7;
    if (noise) {
        spec.cadus = 0;
        spec.noiseBefore = size;
    } else {
        spec.cadus = size / capgen::kCaduSize;
        // Starts the frames off a byte boundary, so the search has to find the marker at a bit
        // shift.
        spec.leadBits = 5;
        spec.errors = errors;
    }
    const std::string path = capgen::WriteCaptureFile(spec, dir);
    if (path.empty()) {
        std::fprintf(stderr, "cannot write a capture in %s\n", dir.c_str());
        std::exit(1);
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 400ull << 20;
    std::string dir;
    // Arguments are read as flag and value pairs: an unknown flag is skipped with its value, and a
    // last flag without a value is ignored.
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string a = argv[k];
        if (a == "--size") size = bench::ParseSize(argv[k + 1]);
        else if (a == "--dir") dir = argv[k + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir) {
        // mkdtemp replaces the X's in place, so it needs a writable string.
        std::string templ = (std::filesystem::temp_directory_path() / "asm_bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return 1;
        dir = templ;
    }
    std::fprintf(stderr, "generating %llu MB in sync, with errors and of noise in %s ...\n",
                 static_cast<unsigned long long>(size >> 20), dir.c_str());
    const std::string sync = Generate(dir, "MetopA_", size, false);
    const std::string errors = Generate(dir, "FY3A_", size, false, 8);
    const std::string noise = Generate(dir, "MetopB_", size, true);
    const std::string small = Generate(dir, "MetopC_", 1 << 20, false);
    // Decimal megabytes, unlike the binary ones in the progress line: the default size prints as
    // 400 there but counts as 419.4 here.
    const double mb = static_cast<double>(size) / 1e6;

    auto cat = [](const std::string& path) {
        return InChild([&] { return std::system(("cat '" + path + "' > /dev/null").c_str()) == 0 ? 0 : 1; });
    };
    cat(sync);  // warm the page cache for both files
    cat(noise);
    const Measure catSync = cat(sync);
    const Measure catNoise = cat(noise);
    std::printf("%-28s %9s %9s %12s\n", "run", "MB/s", "x cat", "max RSS KB");
    std::printf("%-28s %9.0f %9.2f %12s\n", "cat in-sync file", mb / catSync.seconds, 1.0, "-");
    std::printf("%-28s %9.0f %9.2f %12s\n", "cat noise file", mb / catNoise.seconds, 1.0, "-");

    struct Row {
        const char* name;
        const std::string* path;
        bool rs;
        // The cat run of an equally sized input; the capture with errors shares the clean one's.
        const Measure* cat;
    };
    const Row rows[] = {
        {"in sync, RS on", &sync, true, &catSync},
        {"in sync, RS off", &sync, false, &catSync},
        {"in sync, 8 errors/cw, RS on", &errors, true, &catSync},
        {"noise, RS on", &noise, true, &catNoise},
        {"noise, RS off", &noise, false, &catNoise},
    };
    int failures = 0;
    for (const Row& r : rows) {
        const Measure m = InChild([&] { return RunStage(dir, *r.path, r.rs); });
        // The raw wait status is nonzero for a failing exit code and for a child killed by a
        // signal.
        failures += m.status != 0;
        const double rate = mb / m.seconds;
        // The size cancels out of the ratio: a cat of 0.1 s against a stage of 0.4 s gives 0.250.
        std::printf("%-28s %9.0f %9.3f %12ld\n", r.name, rate, rate / (mb / r.cat->seconds), m.maxRssKb);
        std::fflush(stdout);
    }
    // Peak memory to hold against the large in-sync run with RS on.
    const Measure m = InChild([&] { return RunStage(dir, small, true); });
    std::printf("%-28s %9s %9s %12ld\n", "1 MB in sync, RS on", "-", "-", m.maxRssKb);

    if (ownDir) std::filesystem::remove_all(dir);
    else for (const auto* p : {&sync, &errors, &noise, &small}) std::filesystem::remove(*p);
    return failures ? 1 : 0;
}
