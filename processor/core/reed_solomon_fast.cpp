// Fast DecodeInterleaved: most frames of a pass are clean, so the syndromes of every lane
// are found first, cheaply, and only a lane with a non-zero syndrome is corrected. The
// correction takes the reference's steps (the same locator, the same roots in the same
// order, the same values) with cheaper arithmetic; field arithmetic is exact, so every
// result, byte and error location is that of the reference path.
#include "processor/core/reed_solomon_fast.h"

#include <algorithm>
#include <cstring>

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
    Fast = std::make_unique<RsFastTables>();
    RsFastTables& t = *Fast;
    const int32_t n = CodewordLength;
    std::memset(t.RootProduct, 0, sizeof t.RootProduct);
    int32_t step[kMaxRoots];
    for (int32_t i = 0; i < RootCount; ++i) {
        step[i] = ReduceModulo((FirstRoot + i) * RootStep);
        for (int32_t x = 1; x <= n; ++x)
            t.RootProduct[i][x] = ExpTable[ReduceModulo(LogTable[x] + step[i])];
    }
    std::memset(t.Exp2, 0, sizeof t.Exp2);
    for (int32_t k = 0; k < 2 * n; ++k) t.Exp2[k] = ExpTable[k % n];
    std::memset(t.Location, 0, sizeof t.Location);
    std::memset(t.ForneyLog, 0, sizeof t.ForneyLog);
    for (int32_t i = 1; i <= n; ++i) {
        t.Location[i] = static_cast<uint8_t>((i * RootStepInverse - 1) % n);
        t.ForneyLog[i] = static_cast<uint8_t>(((i * (FirstRoot - 1)) % n + n) % n);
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
    uint8_t fromGfni[256];
    for (int c = 0; c < 256; ++c) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k)
            if (c & (1 << k)) v ^= gammaPowers[k];
        image[c] = v;
        fromGfni[v] = static_cast<uint8_t>(c);
    }
    uint8_t units[8];
    for (int k = 0; k < 8; ++k) units[k] = image[FromDualTable[1 << k]];
    t.ReceivedToGfni = AffineMatrix(units);
    for (int k = 0; k < 8; ++k) units[k] = ToDualTable[fromGfni[1 << k]];
    t.GfniToReceived = AffineMatrix(units);
    const int32_t rows = n - PadLength;
    for (int32_t j = 0; j < rows; ++j) {
        const int32_t power = rows - 1 - j;
        for (int32_t i = 0; i < kMaxRoots; ++i)
            t.Powers[j][i] = i < RootCount ? image[ExpTable[ReduceModulo(step[i] * power)]] : 0;
    }
    for (int32_t i = 1; i <= n; ++i) {
        t.ChienPoints[i - 1] = image[ExpTable[i % n]];
        t.ForneyFactor[i] = image[ExpTable[t.ForneyLog[i]]];
    }
    t.ChienPoints[n] = 0;
    t.ForneyFactor[0] = 0;
    t.Gfni = true;
}

void ReedSolomonDecoder::ApplyLane(uint8_t* block, int32_t lane, const RsLaneFix& fix,
                                   uint32_t& result) {
    ErrorLocations[0] = 0;
    if (fix.count < 0) {
        result |= 0x10000;
        return;
    }
    for (int32_t k = 0; k < fix.count; ++k) ErrorLocations[k] = fix.loc[k];
    if (fix.count < 1 || fix.count > kMaxTrustedCorrections) return;
    const int64_t depth = InterleaveDepth;
    for (int32_t k = 0; k < fix.count; ++k) {
        // A zero value may sit among a shortened code's unsent symbols, outside the block.
        if (fix.value[k] != 0) block[(fix.loc[k] - PadLength) * depth + lane] ^= fix.value[k];
    }
    result += 1;
}

// The reference's steps in log form, but every sum of two logarithms indexes the doubled
// exp table instead of being reduced, and every loop stops at the degree its polynomial
// can have reached.
void ReedSolomonDecoder::CorrectPortable(const uint8_t* syndromes, RsLaneFix& fix) const {
    const RsFastTables& t = *Fast;
    const int32_t n = CodewordLength;
    const int32_t logZero = n;
    const int32_t nroots = RootCount;
    const uint8_t* exp2 = t.Exp2;
    const uint8_t* log = LogTable.get();
    auto reduceOnce = [n](int32_t x) { return x >= n ? x - n : x; };
    fix.count = -1;

    int32_t s[kMaxRoots];
    for (int32_t i = 0; i < nroots; ++i) s[i] = log[syndromes[i]];

    // Berlekamp-Massey: lambda in polynomial form, non-zero up to lambdaTop at most; B in
    // log form, LogZero above bTop.
    uint8_t lambda[kMaxRoots + 1] = {1};
    uint8_t next[kMaxRoots + 1];
    int32_t b[kMaxRoots + 1];
    std::fill(b, b + nroots + 1, logZero);
    b[0] = 0;
    int32_t lambdaTop = 0;
    int32_t bTop = 0;
    auto shiftB = [&] {
        bTop = std::min(bTop + 1, nroots);
        for (int32_t k = bTop; k > 0; --k) b[k] = b[k - 1];
        b[0] = logZero;
    };
    int32_t el = 0;
    for (int32_t r = 1; r <= nroots; ++r) {
        int32_t discr = 0;
        for (int32_t i = 0, top = std::min(r - 1, lambdaTop); i <= top; ++i) {
            if (lambda[i] != 0 && s[r - 1 - i] != logZero) discr ^= exp2[log[lambda[i]] + s[r - 1 - i]];
        }
        if (discr == 0) {
            shiftB();
            continue;
        }
        const int32_t discrLog = log[discr];
        const int32_t top = std::max(lambdaTop, std::min(bTop + 1, nroots));
        std::memcpy(next, lambda, top + 1);
        for (int32_t k = 0; k < top; ++k) {
            if (b[k] != logZero) next[k + 1] ^= exp2[discrLog + b[k]];
        }
        if (2 * el <= r - 1) {
            el = r - el;
            for (int32_t k = 0; k <= lambdaTop; ++k)
                b[k] = lambda[k] == 0 ? logZero : reduceOnce(log[lambda[k]] + n - discrLog);
            for (int32_t k = lambdaTop + 1; k <= bTop; ++k) b[k] = logZero;
            bTop = lambdaTop;
        } else {
            shiftB();
        }
        std::memcpy(lambda, next, top + 1);
        lambdaTop = top;
        while (lambdaTop > 0 && lambda[lambdaTop] == 0) --lambdaTop;
    }
    // lambdaTop is now the degree: lambda_0 is always 1.
    const int32_t degree = lambdaTop;
    if (degree != el) return;
    int32_t lam[kMaxRoots + 2];
    for (int32_t k = 0; k <= nroots + 1; ++k) lam[k] = k <= degree ? log[lambda[k]] : logZero;

    // Chien search over the non-zero terms only.
    int32_t power[kMaxRoots], reg[kMaxRoots];
    int32_t terms = 0;
    for (int32_t j = 1; j <= degree; ++j) {
        if (lam[j] == logZero) continue;
        power[terms] = j;
        reg[terms++] = lam[j];
    }
    uint8_t root[kMaxRoots];
    int32_t count = 0;
    for (int32_t i = 1; i <= n && count < degree; ++i) {
        int32_t q = 1;
        for (int32_t k = 0; k < terms; ++k) {
            reg[k] = reduceOnce(reg[k] + power[k]);
            q ^= ExpTable[reg[k]];
        }
        if (q != 0) continue;
        root[count] = static_cast<uint8_t>(i);
        fix.loc[count++] = t.Location[i];
    }
    if (count != degree) return;

    int32_t omega[kMaxRoots];
    for (int32_t i = 0; i < degree; ++i) {
        int32_t sum = 0;
        for (int32_t j = 0; j <= i; ++j) {
            if (s[i - j] != logZero && lam[j] != logZero) sum ^= exp2[s[i - j] + lam[j]];
        }
        omega[i] = log[sum];
    }

    // Forney, with i * root stepped through the exponents rather than multiplied out.
    const int32_t denTop = std::min(degree, nroots - 1) & ~1;
    for (int32_t c = 0; c < count; ++c) {
        const int32_t x = reduceOnce(root[c]);  // alpha^n is alpha^0
        int32_t num = 0;
        for (int32_t i = 0, e = 0; i < degree; ++i, e = reduceOnce(e + x)) {
            if (omega[i] != logZero) num ^= exp2[omega[i] + e];
        }
        const int32_t x2 = reduceOnce(2 * x);
        int32_t den = 0;
        for (int32_t i = 0, e = 0; i <= denTop; i += 2, e = reduceOnce(e + x2)) {
            if (lam[i + 1] != logZero) den ^= exp2[lam[i + 1] + e];
        }
        const uint8_t value =
            num != 0 ? exp2[reduceOnce(log[num] + t.ForneyLog[root[c]]) + n - log[den]] : 0;
        if (value != 0 && fix.loc[c] < PadLength) return;
        fix.value[c] = ToDualTable[value];
    }
    fix.count = count;
}

uint32_t ReedSolomonDecoder::DecodeInterleavedFast(uint8_t* block) {
    const RsFastTables& t = *Fast;
    const int64_t depth = InterleaveDepth;
    const int32_t n = CodewordLength;
    const int32_t length = n - PadLength;
    uint32_t result = 0;

#ifdef CORVANA_RS_X86
    if (depth == 4 && t.Gfni && (Path == RsPath::Avx512Gfni || Path == RsPath::Avx2Gfni)) {
        RsLaneFix fixes[4];
        if (Path == RsPath::Avx512Gfni) {
            GfniDecodeLanes512(block, length, RootCount, PadLength, t, fixes);
        } else {
            GfniDecodeLanes256(block, length, RootCount, PadLength, t, fixes);
        }
        for (int32_t lane = 0; lane < 4; ++lane) ApplyLane(block, lane, fixes[lane], result);
        return result;
    }
#endif

    uint8_t syndromes[kMaxRoots];
    for (int32_t lane = 0; lane < depth; ++lane) {
        const uint8_t* symbols = block + lane;
        uint8_t any = 0;
        for (int32_t i = 0; i < RootCount; ++i) syndromes[i] = FromDualTable[symbols[0]] & n;
        for (int32_t j = 1; j < length; ++j) {
            const uint8_t c = FromDualTable[symbols[j * depth]] & n;
            for (int32_t i = 0; i < RootCount; ++i) syndromes[i] = t.RootProduct[i][syndromes[i]] ^ c;
        }
        for (int32_t i = 0; i < RootCount; ++i) any |= syndromes[i];
        RsLaneFix fix;
        if (any) CorrectPortable(syndromes, fix);
        ApplyLane(block, lane, fix, result);
    }
    return result;
}

}  // namespace corvana
