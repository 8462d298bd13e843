// Throughput of the instrument-line synchroniser alone, against `cat file > /dev/null` of
// the same input in the same run: clean FY-3 streams at a bit shift and byte-aligned, an
// FY-3 stream with a frame's bytes lost every 50 frames, a clean MSU-MR stream, and noise
// (the search alone); and the peak memory of the stage for a small and a large input.
//
//   line_sync_bench [--size 400M] [--dir DIR] [--runs N]
//
// Each measurement runs in a child process so that its peak RSS is its own.
#include "bench/stage_bench.h"
#include "processor/core/line_sync.h"
#include "processor/core/plain_host.h"
#include "tools/capgen/bit_sink.h"
#include "tools/capgen/fy3_payload.h"
#include "tools/capgen/meteor_payload.h"
#include "tools/capgen/random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Stream {
    const char* name;
    const corvana::LineSyncMember* member;
    int shiftBits;        // bits before the first line
    uint64_t loseEvery;   // every n-th 882-byte piece of the stream is lost (0: none)
    bool noise;
};

// Writes about `size` bytes of the stream the member's stage reads into `path`.
bool Generate(const Stream& s, uint64_t size, const std::string& path) {
    capgen::FileOutput file(path);
    if (!file.isOpen()) return false;
    capgen::ChannelWriter out(file);
    capgen::Rng rng(11);
    if (s.noise) {
        std::vector<uint8_t> block(1 << 20);
        for (uint64_t done = 0; done < size; done += block.size()) {
            rng.fill(block.data(), block.size());
            out.putBytes(block.data(), block.size());
        }
    } else {
        const bool fy3 = s.member == &corvana::kFy3LineSync;
        const size_t L = s.member->lineLength;
        // FY-3 lines begin two bits into their frame: those two bits come first.
        out.putBits(static_cast<uint32_t>(rng.next()), s.shiftBits);
        if (fy3) out.putBits(0x2, 2);
        std::vector<uint8_t> line(L);
        const size_t piece = 882;
        uint64_t pieces = 0;
        for (uint64_t n = 0; n * L < size; ++n) {
            if (fy3) capgen::BuildFy3Line(n, line.data());
            else capgen::BuildMsuMrLine(n, line.data());
            if (!s.loseEvery) {
                out.putBytes(line.data(), L);
                continue;
            }
            // Pieces of the stream, not of the line: count them across lines.
            for (size_t at = 0; at < L; at += piece)
                if (++pieces % s.loseEvery != 0)
                    out.putBytes(line.data() + at, std::min(piece, L - at));
        }
    }
    out.finish(0);
    return file.close();
}

int RunStage(const std::string& dir, const corvana::LineSyncMember& member) {
    if (::chdir(dir.c_str()) != 0) return 3;
    corvana::PlainHost host(false);
    std::string found;
    host.onLog = [&](std::string_view line) {
        if (line.starts_with("ASM detection done!") || line.starts_with("Short lines")) found += std::string(line) + "  ";
    };
    corvana::AlignLines(host, member);
    std::fprintf(stderr, "    %s\n", found.c_str());
    return found.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 400ull << 20;
    std::string dir;
    int runs = 3;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string a = argv[k];
        if (a == "--size") size = bench::ParseSize(argv[k + 1]);
        else if (a == "--dir") dir = argv[k + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[k + 1]));
    }
    const bool ownDir = dir.empty();
    if (ownDir) {
        std::string templ = (std::filesystem::temp_directory_path() / "line_sync_bench-XXXXXX").string();
        if (!::mkdtemp(templ.data())) return 1;
        dir = templ;
    }
    const Stream streams[] = {
        {"FY-3 clean, shift 3", &corvana::kFy3LineSync, 3, 0, false},
        {"FY-3 clean, shift 0", &corvana::kFy3LineSync, 6, 0, false},
        {"FY-3, 1 in 50 frames lost", &corvana::kFy3LineSync, 3, 50, false},
        {"MSU-MR clean, shift 5", &corvana::kMn2LineSync, 3, 0, false},
        {"noise (search only)", &corvana::kFy3LineSync, 0, 0, true},
    };
    std::printf("%-28s %9s %9s %9s %11s %9s %12s   (best of %d; both cats in the same run)\n", "stream", "MB/s",
                "cat MB/s", "x cat", "cat>f MB/s", "x cat>f", "max RSS KB", runs);
    int failures = 0;
    for (const Stream& s : streams) {
        const std::string path = dir + "/" + s.member->inputFile;
        if (!Generate(s, size, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        const std::string cat = "cat '" + path + "' > /dev/null";
        // Reading and writing as much, as the stage does.
        const std::string copy = "cat '" + path + "' > '" + dir + "/copy'";
        bench::InChild([&] { return std::system(cat.c_str()) == 0 ? 0 : 1; });  // warm the page cache
        double best = 1e30, bestCat = 1e30, bestCopy = 1e30;
        long rss = 0;
        for (int r = 0; r < runs; ++r) {
            bestCat = std::min(bestCat, bench::InChild([&] { return std::system(cat.c_str()) == 0 ? 0 : 1; }).seconds);
            bestCopy = std::min(bestCopy, bench::InChild([&] { return std::system(copy.c_str()) == 0 ? 0 : 1; }).seconds);
            std::filesystem::remove(dir + "/copy");
            const bench::Measure m = bench::InChild([&] { return RunStage(dir, *s.member); });
            failures += m.status != 0;
            best = std::min(best, m.seconds);
            rss = std::max(rss, m.maxRssKb);
        }
        std::printf("%-28s %9.0f %9.0f %9.2f %11.0f %9.2f %12ld\n", s.name, mb / best, mb / bestCat, bestCat / best,
                    mb / bestCopy, bestCopy / best, rss);
        std::fflush(stdout);
        std::filesystem::remove(path);
        std::filesystem::remove(dir + "/" + s.member->outputFile);
    }
    // Peak memory for a small input: it must not grow with the input.
    const Stream& small = streams[0];
    const std::string path = dir + "/" + small.member->inputFile;
    if (Generate(small, 1 << 20, path)) {
        const bench::Measure m = bench::InChild([&] { return RunStage(dir, *small.member); });
        std::printf("%-28s %9s %9s %9s %11s %9s %12ld\n", "1 MB FY-3 clean", "-", "-", "-", "-", "-", m.maxRssKb);
    }
    if (ownDir) std::filesystem::remove_all(dir);
    return failures ? 1 : 0;
}
