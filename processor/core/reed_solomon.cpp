#include "processor/core/reed_solomon.h"
#include "processor/core/reed_solomon_fast.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace corvana {

namespace {

// Rows of the CCSDS conversion matrix from conventional to dual basis.
constexpr uint8_t DualBasisRows[8] = {0x8D, 0xEF, 0xEC, 0x86, 0xFA, 0x99, 0xAF, 0x7B};

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int k = 0; k < 8; ++k)
            if (v & (1 << k)) r |= 1 << (7 - k);
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}

// The search reverses every frame byte twice; a table keeps that cheap.
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// ReduceModulo's shift-and-add, with n and m in registers: the decoder's byte stores
// could otherwise alias the fields and force a reload at every use.
inline int32_t Reduce(int32_t x, int32_t n, int32_t m) {
    while (x >= n) {
        x -= n;
        x = (x >> m) + (x & n);
    }
    return x;
}

}  // namespace

ReedSolomonDecoder RsDecoder;

uint8_t ReverseByte(uint8_t value) { return kReversedBytes[value]; }

uint8_t ReedSolomonDecoder::ReverseBits(uint8_t value) const { return kReversedBytes[value]; }

ReedSolomonDecoder::~ReedSolomonDecoder() = default;

ReedSolomonDecoder::ReedSolomonDecoder() {
    for (int c = 0; c < 256; ++c) {
        uint8_t dual = 0;
        for (int k = 0; k < 8; ++k)
            if (c & (1 << k)) dual ^= ReverseBits(DualBasisRows[7 - k]);
        ToDualTable[c] = dual;
        FromDualTable[dual] = static_cast<uint8_t>(c);
    }
    Path = BestPath();
}

void ReedSolomonDecoder::Init(int32_t symbolBits, int32_t fieldPolynomial, int32_t firstRoot,
                              int32_t rootStep, int32_t rootCount, int32_t padLength,
                              int32_t interleaveDepth) {
    if (symbolBits < 0 || symbolBits > 8) return;
    const int32_t fieldSize = 1 << symbolBits;
    if (firstRoot < 0 || firstRoot >= fieldSize) return;
    if (rootStep <= 0 || rootStep >= fieldSize) return;
    if (rootCount < 0 || rootCount >= fieldSize) return;
    if (padLength < 0 || padLength >= fieldSize - 1 - rootCount) return;
    // Decode's work arrays and ErrorLocations are sized for this many check symbols.
    if (rootCount > kMaxRoots) return;
    // A root step that shares a factor with n has no inverse, and the search for one
    // below would never end.
    if (std::gcd(rootStep, fieldSize - 1) != 1) return;

    const int32_t n = fieldSize - 1;
    SymbolBits = symbolBits;
    CodewordLength = n;
    PadLength = padLength;
    InterleaveDepth = interleaveDepth;

    Fast.reset();  // built for the previous code
    ExpTable = std::make_unique<uint8_t[]>(n + 1);
    LogTable = std::make_unique<uint8_t[]>(n + 1);
    LogTable[0] = static_cast<uint8_t>(n);
    ExpTable[n] = 0;
    int32_t reg = 1;
    bool primitive = true;
    for (int32_t k = 0; k < n; ++k) {
        // Coming back to 1 early means alpha has a smaller order than n: the tables
        // would not cover the field.
        if (k > 0 && reg == 1) primitive = false;
        LogTable[reg] = static_cast<uint8_t>(k);
        ExpTable[k] = static_cast<uint8_t>(reg);
        reg <<= 1;
        if (reg & fieldSize) reg ^= fieldPolynomial;
        reg &= n;
    }
    if (reg != 1 || !primitive) {
        ExpTable.reset();
        LogTable.reset();
        return;
    }

    GeneratorPoly = std::make_unique<uint8_t[]>(rootCount + 1);
    FirstRoot = firstRoot;
    RootStep = rootStep;
    RootCount = rootCount;

    int32_t j = 0;
    while ((1 + j * n) % rootStep != 0) ++j;
    RootStepInverse = (1 + j * n) / rootStep;

    uint8_t* g = GeneratorPoly.get();
    g[0] = 1;
    for (int32_t i = 0; i < rootCount; ++i) {
        const int32_t root = (firstRoot + i) * rootStep;
        g[i + 1] = 1;
        for (int32_t k = i; k > 0; --k) {
            g[k] = g[k] != 0 ? g[k - 1] ^ ExpTable[ReduceModulo(LogTable[g[k]] + root)] : g[k - 1];
        }
        g[0] = ExpTable[ReduceModulo(LogTable[g[0]] + root)];
    }
    for (int32_t k = 0; k <= rootCount; ++k) g[k] = LogTable[g[k]];

    BuildFastTables();
}

int32_t ReedSolomonDecoder::ReduceModulo(int32_t x) const {
    if (CodewordLength < 1) return x;  // no field yet; the loop would never end
    return Reduce(x, CodewordLength, SymbolBits);
}

bool ReedSolomonDecoder::ComputeSyndromes(const uint8_t* codeword, uint8_t* syndromes) const {
    const int32_t n = CodewordLength;
    const int32_t m = SymbolBits;
    const int32_t length = n - PadLength;
    const int32_t roots = RootCount;
    const uint8_t* exp = ExpTable.get();
    const uint8_t* log = LogTable.get();
    int32_t step[kMaxRoots];  // log of the root of each syndrome
    uint8_t s[kMaxRoots];
    for (int32_t i = 0; i < roots; ++i) {
        step[i] = Reduce((FirstRoot + i) * RootStep, n, m);
        // Symbols wider than the field (possible below 8 bits) would index past the tables.
        s[i] = codeword[0] & n;
    }
    for (int32_t j = 1; j < length; ++j) {
        const uint8_t c = codeword[j] & n;
        for (int32_t i = 0; i < roots; ++i) s[i] = s[i] == 0 ? c : c ^ exp[Reduce(log[s[i]] + step[i], n, m)];
    }
    uint8_t any = 0;
    for (int32_t i = 0; i < roots; ++i) {
        syndromes[i] = s[i];
        any |= s[i];
    }
    return any != 0;
}

int32_t ReedSolomonDecoder::Decode(uint8_t* codeword) {
    ErrorLocations[0] = 0;
    if (PadLength < 0 || PadLength > kMaxPadLength) return -1;
    // No code yet (or a refused polynomial): nothing can be checked, so nothing is trusted.
    if (!ExpTable) return -1;
    uint8_t syndromes[kMaxRoots];
    if (!ComputeSyndromes(codeword, syndromes)) return 0;
    return CorrectFromSyndromes(codeword, syndromes);
}

int32_t ReedSolomonDecoder::CorrectFromSyndromes(uint8_t* codeword, const uint8_t* syndromes) {
    const int32_t n = CodewordLength;
    const int32_t logZero = n;
    const int32_t nroots = RootCount;
    const uint8_t* exp = ExpTable.get();
    const uint8_t* log = LogTable.get();
    const int32_t m = SymbolBits;
    auto mod = [n, m](int32_t x) { return Reduce(x, n, m); };

    int32_t s[kMaxRoots];
    for (int32_t i = 0; i < nroots; ++i) s[i] = log[syndromes[i]];

    // Berlekamp-Massey; lambda in polynomial form, b in log form.
    int32_t lambda[kMaxRoots + 1] = {1};
    int32_t b[kMaxRoots + 1];
    int32_t t[kMaxRoots + 1];
    for (int32_t k = 0; k <= nroots; ++k) b[k] = log[lambda[k]];
    auto shiftB = [&] {
        std::memmove(&b[1], &b[0], nroots * sizeof b[0]);
        b[0] = logZero;
    };
    int32_t el = 0;
    for (int32_t r = 1; r <= nroots; ++r) {
        int32_t discr = 0;
        for (int32_t i = 0; i < r; ++i) {
            if (lambda[i] != 0 && s[r - 1 - i] != logZero)
                discr ^= exp[mod(log[lambda[i]] + s[r - 1 - i])];
        }
        discr = log[discr];
        if (discr == logZero) {
            shiftB();
            continue;
        }
        t[0] = lambda[0];
        for (int32_t k = 0; k < nroots; ++k)
            t[k + 1] = b[k] != logZero ? lambda[k + 1] ^ exp[mod(discr + b[k])] : lambda[k + 1];
        if (2 * el <= r - 1) {
            el = r - el;
            for (int32_t k = 0; k <= nroots; ++k)
                b[k] = lambda[k] == 0 ? logZero : mod(log[lambda[k]] - discr + n);
        } else {
            shiftB();
        }
        std::memcpy(lambda, t, (nroots + 1) * sizeof lambda[0]);
    }

    int32_t degLambda = 0;
    for (int32_t k = 0; k <= nroots; ++k) {
        lambda[k] = log[lambda[k]];
        if (lambda[k] != logZero) degLambda = k;
    }
    // A locator whose top terms cancelled is shorter than the register Berlekamp-Massey
    // needed: its roots do not explain the syndromes, and "correcting" them would leave
    // no codeword (or, at degree 0, call a damaged word clean).
    if (degLambda != el) return -1;

    // Chien search.
    int32_t reg[kMaxRoots + 1];
    std::memcpy(&reg[1], &lambda[1], nroots * sizeof reg[0]);
    uint8_t root[kMaxRoots];
    uint8_t loc[kMaxRoots];
    int32_t count = 0;
    for (int32_t i = 1, k = RootStepInverse - 1; i <= n; ++i, k = mod(k + RootStepInverse)) {
        int32_t q = 1;
        for (int32_t j = degLambda; j > 0; --j) {
            if (reg[j] != logZero) {
                reg[j] = mod(reg[j] + j);
                q ^= exp[reg[j]];
            }
        }
        if (q != 0) continue;
        root[count] = static_cast<uint8_t>(i);
        loc[count] = static_cast<uint8_t>(k);
        if (++count == degLambda) break;
    }
    if (count != degLambda) return -1;

    // Error evaluator.
    int32_t omega[kMaxRoots];
    for (int32_t i = 0; i < degLambda; ++i) {
        int32_t sum = 0;
        for (int32_t j = i; j >= 0; --j) {
            if (s[i - j] != logZero && lambda[j] != logZero) sum ^= exp[mod(s[i - j] + lambda[j])];
        }
        omega[i] = log[sum];
    }

    // Forney. Every value is found before any is applied, so that a refusal leaves the
    // codeword as it came.
    uint8_t value[kMaxRoots];
    for (int32_t j = count - 1; j >= 0; --j) {
        int32_t num1 = 0;
        for (int32_t i = degLambda - 1; i >= 0; --i) {
            if (omega[i] != logZero) num1 ^= exp[mod(omega[i] + i * root[j])];
        }
        const int32_t num2 = exp[mod(root[j] * (FirstRoot - 1) + n)];
        int32_t den = 0;
        for (int32_t i = std::min(degLambda, nroots - 1) & ~1; i >= 0; i -= 2) {
            if (lambda[i + 1] != logZero) den ^= exp[mod(lambda[i + 1] + i * root[j])];
        }
        value[j] = num1 != 0 ? exp[mod(log[num1] + log[num2] + n - log[den])] : 0;
        // An error among the leading symbols a shortened code never sends (zero by
        // definition) means the word is not within reach of a codeword.
        if (value[j] != 0 && loc[j] < PadLength) return -1;
    }
    for (int32_t j = count - 1; j >= 0; --j) {
        if (value[j] != 0) codeword[loc[j] - PadLength] ^= value[j];
    }

    for (int32_t k = 0; k < count; ++k) ErrorLocations[k] = loc[k];
    return count;
}

void ReedSolomonDecoder::StoreLane(uint8_t* block, int32_t lane, int32_t decodeResult,
                                   uint32_t& result) const {
    if (decodeResult < 0) {
        result |= 0x10000;
    } else if (decodeResult >= 1 && decodeResult <= kMaxTrustedCorrections) {
        const int64_t depth = InterleaveDepth;
        const int32_t length = CodewordLength - PadLength;
        for (int32_t j = 0; j < length; ++j) block[j * depth + lane] = ToDualTable[LaneBuffer[j]];
        result += 1;
    }
}

uint32_t ReedSolomonDecoder::DecodeInterleavedScalar(uint8_t* block) {
    const int64_t depth = InterleaveDepth;
    const int32_t length = CodewordLength - PadLength;
    uint32_t result = 0;
    for (int32_t lane = 0; lane < depth; ++lane) {
        for (int32_t j = 0; j < length; ++j) LaneBuffer[j] = FromDualTable[block[j * depth + lane]];
        StoreLane(block, lane, Decode(LaneBuffer.data()), result);
    }
    return result;
}

uint32_t ReedSolomonDecoder::DecodeInterleaved(uint8_t* block) {
    if (Path != RsPath::Scalar && Fast) return DecodeInterleavedFast(block);
    return DecodeInterleavedScalar(block);
}

}  // namespace corvana
