// Throughput of the Meteor-M, FY-3 and MetOp chains on full-pass generated captures, clean
// and (FY-3, MetOp) impaired as a real pass is, against `cat` of the same file in the same
// run. Reports MB/s, the multiple of the downlink's real time and the peak resident memory
// after a short and after a full pass (it must not grow with the capture), and what the
// product's flush to the disk costs (its bytes written again as a product, flushed with its
// folder before it is reported, and as an intermediate file, which is not).
//
//   chain_throughput [--minutes M] [--dir DIR] [--chain NAME] [--runs N]
//   (default: 15-minute passes of every chain, a temp dir; NAME picks the chain of that
//   name, else the chains whose name contains it; N runs of each full pass, one line each.
//   The disk is synced, untimed, before each run. On a virtual machine the first run also
//   pays for the first touch of the memory its files take in the page cache.)
#include "processor/core/plain_host.h"
#include "processor/core/run.h"
#include "processor/core/stage_file.h"
#include "stage_bench.h"
#include "tools/capgen/capture.h"
#include "tools/capgen/meteor_payload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

struct ChainCase {
    const char* name;
    const char* prefix;
    const char* payload;
    bool manchester;
    double bitRate;          // downlink bits per second
    uint64_t bytesPerCadu;   // in the capture
    uint8_t vcid = 5;        // the channel the processor keeps by default
    bool impaired = false;   // 8 symbol errors per codeword, a bit offset, inverted polarity
};

const ChainCase kCases[] = {
    // Meteor-M as the receiver's own decoder leaves it, and Manchester-coded.
    {"Meteor-M N2", "MN2_", "msumr", false, 665.4e3, 1024},
    {"Meteor-M N2, Manchester", "MN2_", "msumr", true, 665.4e3, 2048},
    {"FY-3B", "FY3B_", "fy3", false, 4.2e6, 1024},
    {"FY-3B, impaired", "FY3B_", "fy3", false, 4.2e6, 1024, 5, true},
    {"MetOp-A", "MetopA_", "metop", false, 3.5e6, 1024, 9},
    {"MetOp-A, impaired", "MetopA_", "metop", false, 3.5e6, 1024, 9, true},
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string MakeCapture(const ChainCase& c, double seconds, const std::string& dir) {
    capgen::CaptureSpec spec;
    spec.prefix = c.prefix;
    spec.stamp = "2019-07-15_123456";
    spec.payload = c.payload;
    spec.vcid = c.vcid;
    // The downlink's data bits of the pass, in CADUs.
    spec.cadus = static_cast<uint64_t>(c.bitRate * seconds / 8 / 1024);
    spec.noiseBefore = 100000;
    spec.noiseAfter = 100000;
    if (c.manchester) spec.lineCode = capgen::ManchesterCode;
    if (c.impaired) {
        spec.errors = 8;
        spec.leadBits = 5;
        spec.inverted = true;
    }
    // Written by a child: the generator's memory is not the chain's peak.
    const std::string path = (std::filesystem::path(dir) / (spec.prefix + spec.stamp + ".bin")).string();
    const bench::Measure m = bench::InChild([&] { return capgen::WriteCaptureFile(spec, dir) == path ? 0 : 1; });
    if (m.status != 0) {
        std::fprintf(stderr, "the capture %s could not be written\n", path.c_str());
        std::exit(1);
    }
    return path;
}

double TimeCat(const std::string& path) {
    const std::string command = "cat '" + path + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return -1;  // warms the page cache
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(t0);
}

struct ChainRun {
    double seconds = 0;
    int32_t records = 0;
    std::vector<std::pair<std::string, double>> stages;  // start line, seconds
};

ChainRun RunChain(const ChainCase& c, const std::string& path) {
    corvana::PlainHost host(false);
    host.s.AsmIn1Edit = path;
    host.s.Manchester_box = c.manchester;
    corvana::RunValues values;
    ChainRun run;
    auto mark = std::chrono::steady_clock::now();
    const auto t0 = mark;
    // Every stage begins with a "Starting ..." line (one with "CVCDU preparing..."): the
    // time between two is the first's.
    host.onLog = [&](std::string_view line) {
        if (!line.starts_with("Starting") && line != "CVCDU preparing...") return;
        if (!run.stages.empty()) run.stages.back().second = Seconds(mark);
        run.stages.emplace_back(std::string(line), 0.0);
        mark = std::chrono::steady_clock::now();
    };
    corvana::ProcessingRun(host, values);
    if (!run.stages.empty()) run.stages.back().second = Seconds(mark);
    run.seconds = Seconds(t0);
    run.records = values.ProductRecordCount;
    return run;
}

// The product of the run in `dir`: the one file with a product's ending.
std::string ProductIn(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".hpt" || ext == ".C10" || ext == ".dat")) return entry.path().string();
    }
    return {};
}

// Seconds to write `from`'s bytes to a new file through the stages' files, as a product or
// as an intermediate file; the disk synced first, untimed.
double TimeRewrite(const std::string& from, bool asProduct) {
    const std::string to = from + ".rewritten";
    ::sync();
    std::ifstream in(from, std::ios::binary);
    std::vector<char> block(1 << 20);
    const auto t0 = std::chrono::steady_clock::now();
    {
        corvana::StageFile out;
        if (!(asProduct ? out.openProduct(to) : out.openWrite(to))) return -1;
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
            out.write(block.data(), static_cast<size_t>(in.gcount()));
        out.close();
    }
    const double seconds = Seconds(t0);
    std::filesystem::remove(to);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 15;
    std::string dir, only;
    int runs = 1;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string name = argv[k];
        if (name == "--minutes") minutes = std::atof(argv[k + 1]);
        else if (name == "--dir") dir = argv[k + 1];
        else if (name == "--chain") only = argv[k + 1];
        else if (name == "--runs") runs = std::max(1, std::atoi(argv[k + 1]));
    }
    bool ownDir = false;
    if (dir.empty()) {
        char pattern[] = "/tmp/chain-throughput-XXXXXX";
        if (!::mkdtemp(pattern)) return 1;
        dir = pattern;
        ownDir = true;
    }
    std::filesystem::current_path(dir);

    std::printf("%-26s %10s %9s %9s %8s %9s %9s %11s %11s\n", "chain", "MB", "chain s", "cat s",
                "MB/s", "x real", "x cat", "RSS short", "RSS full");
    const bool exact = std::any_of(std::begin(kCases), std::end(kCases),
                                   [&](const ChainCase& c) { return only == c.name; });
    for (const ChainCase& c : kCases) {
        if (exact ? only != c.name : std::string_view(c.name).find(only) == std::string_view::npos)
            continue;
        // A one-minute pass first: the peak memory after it is the baseline for the full one.
        const std::string shortPath = MakeCapture(c, 60, dir);
        RunChain(c, shortPath);
        const long rssShort = PeakRssKb();
        std::filesystem::remove(shortPath);

        const std::string path = MakeCapture(c, minutes * 60, dir);
        const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        // Real time of the pass: the data bits the downlink carried.
        const double passSeconds = static_cast<double>(std::filesystem::file_size(path)) * 8 /
                                   (c.manchester ? 2 : 1) / c.bitRate;
        for (int r = 0; r < runs; ++r) {
            // A station's capture, recorded over the pass, and its earlier products are on
            // the disk when a run starts: no write-back of them is left for the run to meet.
            ::sync();
            const double cat = TimeCat(path);
            const ChainRun run = RunChain(c, path);
            const long rssFull = PeakRssKb();
            std::printf("%-26s %10.1f %9.2f %9.3f %8.1f %9.1f %9.1f %8ld kB %8ld kB   (%d records)\n", c.name,
                        mb, run.seconds, cat, mb / run.seconds, passSeconds / run.seconds, run.seconds / cat,
                        rssShort, rssFull, run.records);
            for (const auto& [stage, seconds] : run.stages)
                std::printf("    %-44s %7.2f s  %5.1f %%\n", stage.c_str(), seconds, 100 * seconds / run.seconds);
            if (const std::string product = ProductIn(dir); !product.empty()) {
                const double flushed = TimeRewrite(product, true), unflushed = TimeRewrite(product, false);
                std::printf("    %-44s %7.2f s  (%.1f MB written in %.2f s, %.2f s unflushed)\n", "product flush",
                            flushed - unflushed, static_cast<double>(std::filesystem::file_size(product)) / 1e6,
                            flushed, unflushed);
                std::filesystem::remove(product);
            }
        }
        std::filesystem::remove(path);
    }
    if (ownDir) {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
    }
    return 0;
}
