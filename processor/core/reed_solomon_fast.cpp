// Fast DecodeInterleaved: most frames of a pass are clean, so the syndromes of every lane
// are found first, cheaply, and only a lane with a non-zero syndrome goes on through the
// reference Berlekamp-Massey, Chien and Forney steps. Field arithmetic is exact, so the
// syndromes, and with them every result and byte, are those of the reference path.
#include "processor/core/reed_solomon_fast.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define CORVANA_RS_X86 1
#include <immintrin.h>
#endif

namespace corvana {

namespace {

// Product in the field of the GFNI instructions, x^8 + x^4 + x^3 + x + 1.
uint8_t GfniMul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return product;
}

// The 8x8 bit matrix of a linear byte map, given the images of the eight unit bytes, laid
// out as the affine instructions read it (byte 7 - i selects the inputs of output bit i).
uint64_t AffineMatrix(const uint8_t (&unitImages)[8]) {
    uint64_t matrix = 0;
    for (int i = 0; i < 8; ++i) {
        uint64_t row = 0;
        for (int k = 0; k < 8; ++k)
            if (unitImages[k] & (1 << i)) row |= uint64_t{1} << k;
        matrix |= row << (8 * (7 - i));
    }
    return matrix;
}

#ifdef CORVANA_RS_X86

// Row `row` onwards of the block, 16 bytes (four rows of four lanes); zero past the end.
inline __m128i LoadRows(const uint8_t* block, int32_t row, int32_t rows) {
    if (rows - row >= 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 4 * row));
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, block + 4 * row, 4 * static_cast<size_t>(rows - row));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

// Syndromes of four interleaved lanes, GFNI field, into found[lane][root]; bit k of the
// result is set when lane k has a non-zero one. Two lanes share a 512-bit accumulator.
__attribute__((target("avx512f,avx512bw,avx512vl,gfni"))) unsigned GfniSyndromes512(
    const uint8_t* block, int32_t rows, const uint8_t* powers, uint64_t toGfni,
    uint8_t (*found)[ReedSolomonDecoder::kMaxRoots]) {
    const __m512i matrix = _mm512_set1_epi64(static_cast<long long>(toGfni));
    // Byte selectors of row r: lane 0|1 (pickLow) or 2|3 (pickHigh) in each 256-bit half.
    // (The masked broadcasts below are plain ones; the unmasked forms trip GCC 12's
    // uninitialised-value warning inside its own headers.)
    __m512i pickLow[4], pickHigh[4];
    for (int r = 0; r < 4; ++r) {
        alignas(64) char low[64], high[64];
        for (int b = 0; b < 64; ++b) {
            low[b] = char(4 * r + b / 32);
            high[b] = char(4 * r + 2 + b / 32);
        }
        pickLow[r] = _mm512_load_si512(low);
        pickHigh[r] = _mm512_load_si512(high);
    }
    __m512i accLow = _mm512_setzero_si512();
    __m512i accHigh = _mm512_setzero_si512();
    for (int32_t row = 0; row < rows; row += 4) {
        const __m512i x =
            _mm512_gf2p8affine_epi64_epi8(
            _mm512_maskz_broadcast_i32x4(0xFFFF, LoadRows(block, row, rows)), matrix, 0);
        const int count = rows - row < 4 ? rows - row : 4;
        for (int r = 0; r < count; ++r) {
            const __m512i p = _mm512_maskz_broadcast_i64x4(
                0xFF,
                _mm256_load_si256(reinterpret_cast<const __m256i*>(powers + 32 * (row + r))));
            accLow = _mm512_xor_si512(accLow, _mm512_gf2p8mul_epi8(_mm512_shuffle_epi8(x, pickLow[r]), p));
            accHigh = _mm512_xor_si512(accHigh, _mm512_gf2p8mul_epi8(_mm512_shuffle_epi8(x, pickHigh[r]), p));
        }
    }
    _mm512_storeu_si512(found[0], accLow);
    _mm512_storeu_si512(found[2], accHigh);
    const uint64_t low = _mm512_test_epi8_mask(accLow, accLow);
    const uint64_t high = _mm512_test_epi8_mask(accHigh, accHigh);
    return unsigned((low & 0xFFFFFFFFu) != 0) | unsigned((low >> 32) != 0) << 1 |
           unsigned((high & 0xFFFFFFFFu) != 0) << 2 | unsigned((high >> 32) != 0) << 3;
}

// The same with one 256-bit accumulator per lane.
__attribute__((target("avx2,gfni"))) unsigned GfniSyndromes256(
    const uint8_t* block, int32_t rows, const uint8_t* powers, uint64_t toGfni,
    uint8_t (*found)[ReedSolomonDecoder::kMaxRoots]) {
    const __m256i matrix = _mm256_set1_epi64x(static_cast<long long>(toGfni));
    __m256i acc[4];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (int32_t row = 0; row < rows; row += 4) {
        const __m256i x = _mm256_gf2p8affine_epi64_epi8(
            _mm256_broadcastsi128_si256(LoadRows(block, row, rows)), matrix, 0);
        const int count = rows - row < 4 ? rows - row : 4;
        for (int r = 0; r < count; ++r) {
            const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(powers + 32 * (row + r)));
            for (int lane = 0; lane < 4; ++lane) {
                const __m256i symbol = _mm256_shuffle_epi8(x, _mm256_set1_epi8(char(4 * r + lane)));
                acc[lane] = _mm256_xor_si256(acc[lane], _mm256_gf2p8mul_epi8(symbol, p));
            }
        }
    }
    unsigned dirty = 0;
    for (int lane = 0; lane < 4; ++lane) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(found[lane]), acc[lane]);
        if (!_mm256_testz_si256(acc[lane], acc[lane])) dirty |= 1u << lane;
    }
    return dirty;
}

#endif  // CORVANA_RS_X86

}  // namespace

const char* RsPathName(RsPath path) {
    switch (path) {
    case RsPath::Scalar: return "scalar";
    case RsPath::Portable: return "portable";
    case RsPath::Avx2Gfni: return "avx2-gfni";
    case RsPath::Avx512Gfni: return "avx512-gfni";
    }
    return "?";
}

bool ReedSolomonDecoder::PathAvailable(RsPath path) {
    switch (path) {
    case RsPath::Scalar:
    case RsPath::Portable: return true;
#ifdef CORVANA_RS_X86
    case RsPath::Avx2Gfni:
        __builtin_cpu_init();  // RsDecoder asks during static initialisation
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    case RsPath::Avx512Gfni:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("gfni");
#endif
    default: return false;
    }
}

RsPath ReedSolomonDecoder::BestPath() {
    for (RsPath path : {RsPath::Avx512Gfni, RsPath::Avx2Gfni})
        if (PathAvailable(path)) return path;
    return RsPath::Portable;
}

bool ReedSolomonDecoder::SelectPath(RsPath path) {
    if (!PathAvailable(path)) return false;
    Path = path;
    return true;
}

void ReedSolomonDecoder::BuildFastTables() {
    // Decode refuses every word of such a code; the reference path says so lane by lane.
    if (PadLength > kMaxPadLength) return;
    Fast = std::make_unique<FastTables>();
    FastTables& t = *Fast;
    const int32_t n = CodewordLength;
    std::memset(t.RootProduct, 0, sizeof t.RootProduct);
    int32_t step[kMaxRoots];
    for (int32_t i = 0; i < RootCount; ++i) {
        step[i] = ReduceModulo((FirstRoot + i) * RootStep);
        for (int32_t x = 1; x <= n; ++x)
            t.RootProduct[i][x] = ExpTable[ReduceModulo(LogTable[x] + step[i])];
    }

    if (SymbolBits != 8) return;
    // gamma, a root of the field polynomial in the GFNI field, is the image of alpha; the
    // map sum c_k alpha^k -> sum c_k gamma^k is then a field isomorphism, and linear.
    // alpha^8 in conventional form gives the polynomial's lower terms.
    uint8_t gammaPowers[9] = {};
    bool rooted = false;
    for (int gamma = 2; gamma < 256 && !rooted; ++gamma) {
        gammaPowers[0] = 1;
        for (int k = 1; k <= 8; ++k) gammaPowers[k] = GfniMul(gammaPowers[k - 1], uint8_t(gamma));
        uint8_t atGamma = gammaPowers[8];
        for (int k = 0; k < 8; ++k)
            if (ExpTable[8] & (1 << k)) atGamma ^= gammaPowers[k];
        rooted = atGamma == 0;
    }
    if (!rooted) return;  // a primitive polynomial always has its roots there
    uint8_t image[256];
    for (int c = 0; c < 256; ++c) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k)
            if (c & (1 << k)) v ^= gammaPowers[k];
        image[c] = v;
        t.FromGfni[v] = static_cast<uint8_t>(c);
    }
    uint8_t units[8];
    for (int k = 0; k < 8; ++k) units[k] = image[FromDualTable[1 << k]];
    t.ReceivedToGfni = AffineMatrix(units);
    const int32_t rows = n - PadLength;
    for (int32_t j = 0; j < rows; ++j) {
        const int32_t power = rows - 1 - j;
        for (int32_t i = 0; i < RootCount; ++i)
            t.Powers[j][i] = image[ExpTable[ReduceModulo(step[i] * power)]];
    }
    t.Gfni = true;
}

uint32_t ReedSolomonDecoder::DecodeInterleavedFast(uint8_t* block) {
    const FastTables& t = *Fast;
    const int64_t depth = InterleaveDepth;
    const int32_t n = CodewordLength;
    const int32_t length = n - PadLength;
    uint32_t result = 0;
    uint8_t syndromes[kMaxRoots];
    auto correctLane = [&](int32_t lane) {
        for (int32_t j = 0; j < length; ++j) LaneBuffer[j] = FromDualTable[block[j * depth + lane]];
        StoreLane(block, lane, CorrectFromSyndromes(LaneBuffer.data(), syndromes), result);
    };

#ifdef CORVANA_RS_X86
    if (depth == 4 && t.Gfni && (Path == RsPath::Avx512Gfni || Path == RsPath::Avx2Gfni)) {
        alignas(64) uint8_t found[4][kMaxRoots];
        const unsigned dirty =
            Path == RsPath::Avx512Gfni
                ? GfniSyndromes512(block, length, &t.Powers[0][0], t.ReceivedToGfni, found)
                : GfniSyndromes256(block, length, &t.Powers[0][0], t.ReceivedToGfni, found);
        for (int32_t lane = 0; lane < 4; ++lane) {
            ErrorLocations[0] = 0;
            if (!(dirty & (1u << lane))) continue;
            for (int32_t i = 0; i < RootCount; ++i) syndromes[i] = t.FromGfni[found[lane][i]];
            correctLane(lane);
        }
        return result;
    }
#endif

    for (int32_t lane = 0; lane < depth; ++lane) {
        ErrorLocations[0] = 0;
        const uint8_t* symbols = block + lane;
        uint8_t any = 0;
        for (int32_t i = 0; i < RootCount; ++i) syndromes[i] = FromDualTable[symbols[0]] & n;
        for (int32_t j = 1; j < length; ++j) {
            const uint8_t c = FromDualTable[symbols[j * depth]] & n;
            for (int32_t i = 0; i < RootCount; ++i) syndromes[i] = t.RootProduct[i][syndromes[i]] ^ c;
        }
        for (int32_t i = 0; i < RootCount; ++i) any |= syndromes[i];
        if (any) correctLane(lane);
    }
    return result;
}

}  // namespace corvana
