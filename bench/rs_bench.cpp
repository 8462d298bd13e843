// DecodeInterleaved (every path this CPU runs) against libfec's decode_rs_ccsds on the four
// codewords of the same frames: clean frames, and frames with 8 and with 16 wrong symbols
// per codeword (the most the code corrects).
// Frames reach DecodeInterleaved as the sync-marker search hands them over (every byte
// bit-reversed); libfec gets the same frames' codewords, already de-interleaved.
#include "processor/core/reed_solomon.h"

#include "tests/processor/libfec.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace corvana;

namespace {

constexpr int kLength = 255;
constexpr int kDepth = 4;
constexpr int kFrameBytes = kLength * kDepth;
constexpr int kFrames = 64;  // cycled, so that no one frame stays in the branch predictors

struct Frames {
    std::vector<std::array<uint8_t, kFrameBytes>> interleaved;  // bit-reversed, as searched
    std::vector<std::array<uint8_t, kFrameBytes>> codewords;    // four codewords back to back
};

Frames MakeFrames(int errorsPerLane) {
    std::mt19937 rng(4242 + errorsPerLane);
    Frames f;
    f.interleaved.resize(kFrames);
    f.codewords.resize(kFrames);
    for (int k = 0; k < kFrames; ++k) {
        for (int lane = 0; lane < kDepth; ++lane) {
            uint8_t* cw = &f.codewords[k][lane * kLength];
            for (int j = 0; j < kLength - 32; ++j) cw[j] = uint8_t(rng());
            encode_rs_ccsds(cw, cw + kLength - 32, 0);
            std::vector<int> pos(kLength);
            for (int j = 0; j < kLength; ++j) pos[j] = j;
            std::shuffle(pos.begin(), pos.end(), rng);
            for (int e = 0; e < errorsPerLane; ++e) cw[pos[e]] ^= uint8_t(1 + rng() % 255);
            for (int j = 0; j < kLength; ++j) f.interleaved[k][j * kDepth + lane] = ReverseByte(cw[j]);
        }
    }
    return f;
}

// Built once per error count, on first use.
const Frames& FramesWith(int errorsPerLane) {
    static std::map<int, Frames> made;
    auto it = made.find(errorsPerLane);
    if (it == made.end()) it = made.emplace(errorsPerLane, MakeFrames(errorsPerLane)).first;
    return it->second;
}

void Libfec(benchmark::State& state, const Frames& frames, bool restore) {
    std::array<uint8_t, kFrameBytes> work;
    int k = 0;
    for (auto _ : state) {
        const uint8_t* frame = frames.codewords[k].data();
        uint8_t* cw = const_cast<uint8_t*>(frame);
        if (restore) {  // corrections must not carry over to the next round
            std::memcpy(work.data(), frame, kFrameBytes);
            cw = work.data();
        }
        int corrected = 0;
        for (int lane = 0; lane < kDepth; ++lane) corrected += decode_rs_ccsds(cw + lane * kLength, nullptr, 0, 0);
        benchmark::DoNotOptimize(corrected);
        benchmark::ClobberMemory();
        k = (k + 1) % kFrames;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

void Interleaved(benchmark::State& state, const Frames& frames, bool restore, RsPath path) {
    ReedSolomonDecoder rs;
    rs.SelectPath(path);
    rs.Init(8, 0x187, 112, 11, 32, 0, 4);
    std::array<uint8_t, kFrameBytes> work;
    int k = 0;
    for (auto _ : state) {
        uint8_t* block = const_cast<uint8_t*>(frames.interleaved[k].data());
        if (restore) {
            std::memcpy(work.data(), block, kFrameBytes);
            block = work.data();
        }
        benchmark::DoNotOptimize(rs.DecodeInterleaved(block));
        benchmark::ClobberMemory();
        k = (k + 1) % kFrames;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int errors : {0, 8, 16}) {
        const std::string group = errors == 0 ? "clean/" : std::to_string(errors) + "errors/";
        // A clean frame is never written, so the clean rounds decode the shared frames in place.
        const bool restore = errors > 0;
        benchmark::RegisterBenchmark((group + "libfec").c_str(), Libfec, FramesWith(errors), restore);
        for (RsPath path : {RsPath::Scalar, RsPath::Portable, RsPath::Avx2Gfni, RsPath::Avx512Gfni}) {
            if (ReedSolomonDecoder::PathAvailable(path))
                benchmark::RegisterBenchmark((group + RsPathName(path)).c_str(), Interleaved,
                                             FramesWith(errors), restore, path);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
