/*
 * Checks ReedSolomonDecoder against libfec, an independent encoder and decoder, and its faster
 * paths against its scalar one. Most tests encode random data, damage a chosen number of symbols,
 * decode copies of the same bytes on both sides and compare result codes and bytes. Decode takes
 * one word in conventional form; DecodeInterleaved takes several dual-basis lanes at once,
 * bit-reversed, so its frames go through DecodeAsSearch while LibfecOracle works out what must
 * come back. A decoder needs Init before it can decode. The random engines have fixed seeds, so a
 * failing trial number can be reproduced.
 */
#include "processor/core/reed_solomon.h"

#include "tests/processor/libfec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace corvana;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kLength = 255;  // CCSDS codeword
// 32 check symbols allow up to 16 symbol errors to be corrected in a codeword and leave 223 data
// symbols when nothing is shortened.
constexpr int kRoots = 32;
constexpr int kDepth = 4;

void InitCcsds(ReedSolomonDecoder& rs, int pad = 0, int depth = kDepth) {
    // 8-bit symbols with field polynomial 0x187; the roots are alpha^(11 * (112 + k)) for k = 0 to
    // 31. WordWithOneSyndrome computes a root from the same 112 and 11, so the two must change
    // together.
    rs.Init(8, 0x187, 112, 11, kRoots, pad, depth);
}

// `depth` CCSDS codewords in dual basis, interleaved symbol by symbol, as sent.
Bytes EncodeFrame(std::mt19937& rng, int pad = 0, int depth = kDepth) {
    // Shortening drops `pad` data symbols and keeps all 32 check symbols: pad 100 leaves 155
    // symbols, 123 of them data.
    const int n = kLength - pad;
    Bytes frame(size_t(n) * depth);
    unsigned char cw[kLength];
    for (int lane = 0; lane < depth; ++lane) {
        for (int j = 0; j < n - kRoots; ++j) cw[j] = uint8_t(rng());
        // The ccsds variant takes and gives dual-basis symbols, so the random bytes can stand as
        // they are and the check symbols come out in the same basis.
        encode_rs_ccsds(cw, cw + n - kRoots, pad);
        // Symbol j of a lane goes to byte j * depth + lane: at depth 4, symbol 2 of lane 1 is byte
        // 9.
        for (int j = 0; j < n; ++j) frame[size_t(j) * depth + lane] = cw[j];
    }
    return frame;
}

// Changes `count` distinct symbols of one lane (or of a plain codeword, depth 1).
void AddErrors(Bytes& frame, int lane, int count, std::mt19937& rng, int depth = kDepth,
               int symbolMask = 0xFF) {
    // Shuffling all positions and taking the first `count` makes them distinct, so `count` must
    // not exceed the symbols in a lane.
    std::vector<int> pos(frame.size() / depth);
    std::iota(pos.begin(), pos.end(), 0);
    std::shuffle(pos.begin(), pos.end(), rng);
    // The value XORed in lies between 1 and symbolMask, so a chosen symbol really changes, and a
    // narrow symbol stays within its field bits: mask 0x0F gives 1 to 15.
    for (int k = 0; k < count; ++k)
        frame[size_t(pos[k]) * depth + lane] ^= uint8_t(1 + rng() % symbolMask);
}

// The search hands every byte over bit-reversed and reverses it back afterwards.
Bytes Reversed(Bytes frame) {
    // Reversing a byte twice gives it back, so this one function serves both directions.
    for (auto& b : frame) b = ReverseByte(b);
    return frame;
}

// libfec tells its kinds of failure apart by negative codes; Decode has one.
int FromLibfec(int result) { return result < 0 ? -1 : result; }

struct Outcome {
    // The low bits count corrected lanes and 0x10000 marks that at least one lane failed: two
    // corrected lanes and one failed lane give 0x10002.
    uint32_t result;
    Bytes frame;
};

// What DecodeInterleaved must give, from libfec's decoder lane by lane and the lane rules:
// 1..16 corrections written back and counted, a failure flagged, anything else left alone.
Outcome LibfecOracle(const Bytes& received, int pad = 0, int depth = kDepth) {
    Outcome expected{0, received};
    const int n = kLength - pad;
    unsigned char cw[kLength];
    for (int lane = 0; lane < depth; ++lane) {
        for (int j = 0; j < n; ++j) cw[j] = received[size_t(j) * depth + lane];
        // libfec corrects cw in place, so received stays untouched and the caller decides below
        // whether the corrected lane is copied out.
        const int r = FromLibfec(decode_rs_ccsds(cw, nullptr, 0, pad));
        if (r < 0) {
            // OR, not addition: two failed lanes still give 0x10000, not 0x20000.
            expected.result |= 0x10000;
        } else if (r >= 1 && r <= 16) {
            // A lane with 17 or more corrections skips this branch, so expected.frame keeps its
            // received bytes and the lane is neither counted nor flagged.
            for (int j = 0; j < n; ++j) expected.frame[size_t(j) * depth + lane] = cw[j];
            expected.result += 1;
        }
    }
    return expected;
}

// Decodes a reversed copy, so `received` stays available for comparison, and turns the result back
// into sent bit order, the order in which LibfecOracle gives its frame.
Outcome DecodeAsSearch(ReedSolomonDecoder& rs, const Bytes& received) {
    Bytes block = Reversed(received);
    const uint32_t result = rs.DecodeInterleaved(block.data());
    return {result, Reversed(block)};
}

// Field arithmetic through the decoder's own tables (8-bit symbols).
struct Field {
    // Both tables are borrowed from the decoder, so a Field must not outlive it.
    const uint8_t* exp;
    const uint8_t* log;
    uint8_t Mul(uint8_t a, uint8_t b) const {
        // Zero has no logarithm and is handled apart. Two logarithms can add up to 508, hence the
        // reduction: 0x02 * 0x80 has logs 1 + 7 and gives exp[8] = 0x87.
        return a && b ? exp[(log[a] + log[b]) % 255] : 0;
    }
    // `a` must not be zero. The reduction is needed for a = 1, whose log 0 would lead to exp[255],
    // an entry that holds 0 and not a power.
    uint8_t Inv(uint8_t a) const { return exp[(255 - log[a]) % 255]; }
    // Takes a non-negative exponent of any size: (112 + 16) * 11 = 1408 reduces to 133.
    uint8_t Pow(int e) const { return exp[e % 255]; }
};

// A conventional CCSDS word whose syndromes are all zero but S_index = 1: g(x) with the
// factor of that root divided out, scaled. Two telling fixtures come of it:
// - index 16: Berlekamp-Massey ends with lambda = 1 + x^17, whose 17 roots are distinct
//   (17 divides 255), so Decode corrects 17 symbols: the one way past the 16-symbol limit
//   that can be built on purpose;
// - index 0: lambda's one term cancels and it ends as 1 although the register needed one
//   stage; counting its zero roots would call the damaged word clean.
Bytes WordWithOneSyndrome(const ReedSolomonDecoder& rs, int index) {
    const Field f{rs.expTable(), rs.logTable()};
    uint8_t g[kRoots + 1];
    // generatorPoly holds logarithms, so exp turns each one into the coefficient of x^k. The last
    // entry is 0, which makes the leading coefficient 1.
    for (int k = 0; k <= kRoots; ++k) g[k] = f.exp[rs.generatorPoly()[k]];
    const uint8_t beta = f.Pow((112 + index) * 11);
    uint8_t h[kRoots];
    h[kRoots - 1] = g[kRoots];
    // Synthetic division of g(x) by (x + beta), from the highest power down because each quotient
    // coefficient needs the one above it. Subtraction is XOR in this field. The remainder is not
    // computed: it is zero, as beta is a root of g.
    for (int k = kRoots - 1; k > 0; --k) h[k - 1] = g[k] ^ f.Mul(beta, h[k]);
    uint8_t atBeta = 0;
    // Horner's rule gives h(beta), the syndrome the word would have before scaling. The 32 roots
    // are distinct, so it is not zero and Inv may be used on it. The other 31 roots are still
    // roots of h, so their syndromes stay zero whatever the scale.
    for (int k = kRoots - 1; k >= 0; --k) atBeta = f.Mul(atBeta, beta) ^ h[k];
    const uint8_t scale = f.Inv(atBeta);
    Bytes word(kLength, 0);  // word[0] is the highest power
    // h has degree 31, so its coefficients fill the last 32 bytes, word[223] to word[254], with
    // the constant term at the very end.
    for (int k = 0; k < kRoots; ++k) word[kLength - 1 - k] = f.Mul(scale, h[k]);
    return word;
}

// ---------------------------------------------------------------------------------------

TEST(ReedSolomonTables, TellingValuesOfTheCcsdsCode) {
    ReedSolomonDecoder rs;
    InitCcsds(rs);
    // The tables are null when Init finds no field, so the test stops here before it reads through
    // them.
    ASSERT_NE(rs.expTable(), nullptr);
    // Each power doubles the one before, and a carry out of eight bits is folded back with 0x187:
    // 0x80 becomes 0x100 ^ 0x187 = 0x87, then 0x10E ^ 0x187 = 0x89.
    const uint8_t expStart[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x87, 0x89};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(rs.expTable()[k], expStart[k]) << "ExpTable " << k;
    const uint8_t genStart[] = {0, 249, 59, 66};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rs.generatorPoly()[k], genStart[k]) << "generator " << k;
    // The coefficients read the same from both ends because the roots come in inverse pairs: the
    // exponents 112 + k and 143 - k add up to 255, so the two roots multiply to 1.
    for (int k = 0; k <= kRoots; ++k)
        EXPECT_EQ(rs.generatorPoly()[k], rs.generatorPoly()[kRoots - k]) << "symmetry " << k;

    // Some of these can be worked out by hand. The inverse of root step 11 is 116, as 11 * 116 =
    // 1276 = 5 * 255 + 1. ReduceModulo(1000) is 1000 - 3 * 255 = 235. The change of basis is
    // linear, so ToDualTable[0x03] is 0xDE ^ 0xF5 = 0x2B. Zero has the pseudo-logarithm 255, and
    // ExpTable[255] leads back to 0.
    const struct { const char* what; int got, want; } values[] = {
        {"ExpTable[255]", rs.expTable()[255], 0},
        {"LogTable[0]", rs.logTable()[0], 255},
        {"LogTable[2]", rs.logTable()[2], 1},
        {"LogTable[3]", rs.logTable()[3], 99},
        {"RootStepInverse", rs.rootStepInverse(), 116},
        {"CodewordLength", rs.codewordLength(), 255},
        {"ReduceModulo(1000)", rs.ReduceModulo(1000), 235},
        {"ReduceModulo(255)", rs.ReduceModulo(255), 0},
        {"ReduceModulo(510)", rs.ReduceModulo(510), 0},
        {"ReduceModulo(254)", rs.ReduceModulo(254), 254},
        {"ReverseBits(0x8D)", rs.ReverseBits(0x8D), 0xB1},
        {"ReverseBits(0x01)", rs.ReverseBits(0x01), 0x80},
        // conventional 0x01, 0x02, 0x03, 0x80 are sent as 0x7B, 0xAF, 0xD4, 0x8D
        {"ToDualTable[0x00]", rs.toDualTable()[0x00], 0x00},
        {"ToDualTable[0x01]", rs.toDualTable()[0x01], 0xDE},
        {"ToDualTable[0x02]", rs.toDualTable()[0x02], 0xF5},
        {"ToDualTable[0x03]", rs.toDualTable()[0x03], 0x2B},
        {"ToDualTable[0x80]", rs.toDualTable()[0x80], 0xB1},
        {"sent 0x01", ReverseByte(rs.toDualTable()[0x01]), 0x7B},
        {"sent 0x02", ReverseByte(rs.toDualTable()[0x02]), 0xAF},
        {"sent 0x03", ReverseByte(rs.toDualTable()[0x03]), 0xD4},
        {"sent 0x80", ReverseByte(rs.toDualTable()[0x80]), 0x8D},
        {"received 0x7B", rs.fromDualTable()[ReverseByte(0x7B)], 0x01},
        {"received 0x00", rs.fromDualTable()[0x00], 0x00},
    };
    for (const auto& v : values) EXPECT_EQ(v.got, v.want) << v.what;

    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(rs.ReverseBits(uint8_t(v)), ReverseByte(uint8_t(v))) << v;
        EXPECT_EQ(ReverseByte(ReverseByte(uint8_t(v))), v) << v;
        // Holding for all 256 values, this shows that both tables are permutations and undo each
        // other.
        EXPECT_EQ(rs.fromDualTable()[rs.toDualTable()[v]], v) << v;
        // Comparing logarithms lets the check cover zero as well: log 255, exp[255] = 0, and
        // log[0] = 255 again.
        EXPECT_EQ(rs.logTable()[rs.expTable()[rs.logTable()[v]]], rs.logTable()[v]) << v;
    }
}

TEST(ReedSolomonInit, OutOfRangeArgumentsChangeNothing) {
    // Pad 223 with 32 roots is the first to leave no data symbol, 255 - 223 - 32 = 0. A root step
    // needs an inverse modulo 2^m - 1: 3 and 255 share a factor with 255, and 5 shares one with
    // 15.
    const struct { const char* what; int m, poly, fcr, prim, nroots, pad; } cases[] = {
        {"SymbolBits 9", 9, 0x187, 112, 11, 32, 0},
        {"SymbolBits -1", -1, 0x187, 112, 11, 32, 0},
        {"FirstRoot 256", 8, 0x187, 256, 11, 32, 0},
        {"FirstRoot -1", 8, 0x187, -1, 11, 32, 0},
        {"RootStep 0", 8, 0x187, 112, 0, 32, 0},
        {"RootStep 256", 8, 0x187, 112, 256, 32, 0},
        {"RootCount -1", 8, 0x187, 112, 11, -1, 0},
        {"RootCount 256", 8, 0x187, 112, 11, 256, 0},
        {"PadLength 223 with 32 roots", 8, 0x187, 112, 11, 32, 223},
        {"PadLength -1", 8, 0x187, 112, 11, 32, -1},
        {"SymbolBits 0", 0, 0x3, 0, 0, 0, 0},
        // past the work arrays
        {"RootCount 33", 8, 0x187, 112, 11, 33, 0},
        // no inverse modulo 255: the search for RootStepInverse would never end
        {"RootStep 3", 8, 0x187, 112, 3, 32, 0},
        {"RootStep 255", 8, 0x187, 112, 255, 32, 0},
        {"RootStep 5 of 4-bit symbols", 4, 0x13, 1, 5, 4, 0},
    };
    for (const auto& c : cases) {
        ReedSolomonDecoder rs;
        InitCcsds(rs);
        const uint8_t* exp = rs.expTable();
        const uint8_t* gen = rs.generatorPoly();
        // Depth 7 differs from the kDepth set before, so an Init that stored the depth and then
        // refused another argument would be caught below.
        rs.Init(c.m, c.poly, c.fcr, c.prim, c.nroots, c.pad, 7);
        EXPECT_EQ(rs.symbolBits(), 8) << c.what;
        EXPECT_EQ(rs.codewordLength(), 255) << c.what;
        EXPECT_EQ(rs.firstRoot(), 112) << c.what;
        EXPECT_EQ(rs.rootStep(), 11) << c.what;
        EXPECT_EQ(rs.rootCount(), 32) << c.what;
        EXPECT_EQ(rs.padLength(), 0) << c.what;
        EXPECT_EQ(rs.interleaveDepth(), kDepth) << c.what;
        // The addresses are compared, so a refused Init must also leave the tables where they
        // were; pointers taken earlier stay usable.
        EXPECT_EQ(rs.expTable(), exp) << c.what;
        EXPECT_EQ(rs.generatorPoly(), gen) << c.what;
    }
}

TEST(ReedSolomonInit, NonPrimitivePolynomialLeavesNoFieldAndNothingDecodes) {
    // 0x11B is irreducible but x has order 51: the register is back at 1 after 255 steps
    // all the same. 0x1FF is reducible.
    for (int poly : {0x11B, 0x1FF}) {
        ReedSolomonDecoder rs;
        InitCcsds(rs);
        // These arguments are in range and differ from the CCSDS ones, so the values read back
        // below show how far Init got before it gave up on the polynomial.
        rs.Init(8, poly, 0, 1, 16, 5, 2);
        EXPECT_EQ(rs.expTable(), nullptr) << poly;
        EXPECT_EQ(rs.logTable(), nullptr) << poly;
        // the code's shape is taken before the field is found wanting, the roots are not
        EXPECT_EQ(rs.padLength(), 5) << poly;
        EXPECT_EQ(rs.interleaveDepth(), 2) << poly;
        EXPECT_EQ(rs.firstRoot(), 112) << poly;
        EXPECT_EQ(rs.rootCount(), 32) << poly;

        // 250 bytes is the word length under the pad of 5 that this Init left behind.
        Bytes word(250, 0x5A);
        EXPECT_EQ(rs.Decode(word.data()), -1) << poly;
        EXPECT_EQ(word, Bytes(250, 0x5A)) << poly;
    }
    ReedSolomonDecoder fresh;  // never initialised
    EXPECT_EQ(fresh.ReduceModulo(1000), 1000);  // and above all, returns
    Bytes block(kLength, 0x33);
    EXPECT_EQ(fresh.Decode(block.data()), -1);
    EXPECT_EQ(fresh.DecodeInterleaved(block.data()), 0x10000u);
    EXPECT_EQ(block, Bytes(kLength, 0x33));
}

TEST(ReedSolomonDecode, UpTo16ErrorsAreCorrectedAndLocated) {
    ReedSolomonDecoder rs;
    std::mt19937 rng(11);
    for (int pad : {0, 100}) {
        InitCcsds(rs, pad, 1);
        const int n = kLength - pad;
        for (int errors : {0, 1, 2, 8, 15, 16}) {
            for (int trial = 0; trial < 20; ++trial) {
                Bytes sent(n);
                for (int j = 0; j < n - kRoots; ++j) sent[j] = uint8_t(rng());
                // encode_rs_8 works in conventional form, the form Decode takes, unlike the
                // dual-basis encoder behind EncodeFrame.
                encode_rs_8(sent.data(), sent.data() + n - kRoots, pad);
                Bytes word = sent;
                AddErrors(word, 0, errors, rng, 1);
                std::set<int> wrong;
                // Error locations count within the full 255-symbol word, unsent symbols included,
                // so `pad` is added: with pad 100, the first symbol sent is location 100.
                for (int j = 0; j < n; ++j)
                    if (word[j] != sent[j]) wrong.insert(j + pad);

                ASSERT_EQ(rs.Decode(word.data()), errors) << "pad " << pad;
                ASSERT_EQ(word, sent) << "pad " << pad << " errors " << errors;
                // Sets are compared, so the order of the locations does not matter, yet a location
                // reported twice would leave `located` too small and fail.
                const std::set<int> located(rs.errorLocations(), rs.errorLocations() + errors);
                EXPECT_EQ(located, wrong) << "pad " << pad << " errors " << errors;
                // With no errors both sets are empty and prove nothing, so the first entry is
                // checked by itself.
                if (errors == 0) {
                    EXPECT_EQ(rs.errorLocations()[0], 0);
                }
            }
        }
    }
}

TEST(ReedSolomonDecode, BeyondSixteenErrorsAgreesWithLibfec) {
    ReedSolomonDecoder rs;
    InitCcsds(rs, 0, 1);
    std::mt19937 rng(17);
    int failures = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Bytes word(kLength);
        for (int j = 0; j < kLength - kRoots; ++j) word[j] = uint8_t(rng());
        encode_rs_8(word.data(), word.data() + kLength - kRoots, 0);
        if (trial % 10 == 0) {
            for (auto& b : word) b = uint8_t(rng());  // no codeword at all
        } else {
            // These trials get 18 to 56 errors, since those with trial % 40 equal to 0 take the
            // branch above.
            AddErrors(word, 0, 17 + trial % 40, rng, 1);
        }
        Bytes theirs = word;
        // A word this far off can still lie within 16 symbols of some other codeword, so the
        // expected result comes from libfec and is not simply taken to be -1.
        const int expected = FromLibfec(decode_rs_8(theirs.data(), nullptr, 0, 0));
        const Bytes received = word;
        ASSERT_EQ(rs.Decode(word.data()), expected) << trial;
        ASSERT_EQ(word, theirs) << trial;
        if (expected < 0) {
            ++failures;
            // A failed Decode must leave the word exactly as received, with no half-made
            // corrections in it.
            EXPECT_EQ(word, received) << trial;
        }
    }
    EXPECT_GT(failures, 250);  // the fixture really is beyond repair
}

TEST(ReedSolomonDecode, OtherCodesAgreeWithLibfecAcrossReinit) {
    // One decoder, re-initialised from code to code as the stages do.
    const struct { int m, poly, fcr, prim, nroots, pad; } codes[] = {
        {4, 0x13, 1, 1, 4, 0},
        {6, 0x43, 3, 5, 10, 2},
        {8, 0x11D, 0, 1, 16, 50},
        {8, 0x187, 112, 11, 32, 0},
        {3, 0xB, 1, 1, 2, 0},
    };
    ReedSolomonDecoder rs;
    std::mt19937 rng(23);
    for (const auto& c : codes) {
        rs.Init(c.m, c.poly, c.fcr, c.prim, c.nroots, c.pad, 1);
        // A refused Init keeps the previous code, so the symbol width is confirmed before any word
        // is decoded.
        ASSERT_EQ(rs.symbolBits(), c.m);
        // The deleter frees libfec's codec on every way out, including the early return of a
        // failed ASSERT.
        std::unique_ptr<void, void (*)(void*)> theirs(
            init_rs_char(c.m, c.poly, c.fcr, c.prim, c.nroots, c.pad), free_rs_char);
        ASSERT_NE(theirs, nullptr);
        const int n = (1 << c.m) - 1 - c.pad;
        const int mask = (1 << c.m) - 1;
        for (int trial = 0; trial < 200; ++trial) {
            Bytes word(n);
            for (int j = 0; j < n - c.nroots; ++j) word[j] = uint8_t(rng() & mask);
            encode_rs_char(theirs.get(), word.data(), word.data() + n - c.nroots);
            const Bytes sent = word;
            // Runs from 0 to nroots + 2, on both sides of the nroots / 2 limit: the code with 4
            // roots corrects 2 errors and is given 0 to 6.
            const int errors = trial % (c.nroots + 3);
            AddErrors(word, 0, std::min(errors, n), rng, 1, mask);
            Bytes expected = word;
            const int r = FromLibfec(decode_rs_char(theirs.get(), expected.data(), nullptr, 0));
            ASSERT_EQ(rs.Decode(word.data()), r) << "m " << c.m << " errors " << errors;
            ASSERT_EQ(word, expected) << "m " << c.m << " errors " << errors;
            // Up to nroots / 2 errors the sent word is the one possible answer. Beyond that a
            // decoder may rightly settle on another codeword, so agreement with libfec is all that
            // is asked.
            if (errors <= c.nroots / 2) {
                EXPECT_EQ(word, sent) << "m " << c.m;
            }
        }
    }
}

TEST(ReedSolomonDecode, SymbolsWiderThanTheFieldCountAsTheirFieldBits) {
    ReedSolomonDecoder rs;
    rs.Init(4, 0x13, 1, 1, 4, 0, 1);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 50; ++trial) {
        Bytes word(15);
        for (auto& b : word) b = uint8_t(rng());
        Bytes masked = word;
        for (auto& b : masked) b &= 0x0F;
        // The copy cut to 4 bits is decoded first and then holds the reference result for both the
        // return value and the low bits.
        const int r = rs.Decode(masked.data());
        EXPECT_EQ(rs.Decode(word.data()), r) << trial;
        // Nothing is said about the upper four bits of `word`; the comparison leaves them out.
        for (int j = 0; j < 15; ++j) EXPECT_EQ(word[j] & 0x0F, masked[j]) << trial;
    }
}

TEST(ReedSolomonDecode, OneSyndromeFixturesAsLibfecDecodesThem) {
    ReedSolomonDecoder rs;
    InitCcsds(rs, 0, 1);
    const struct { int index; int result; } cases[] = {{16, 17}, {0, -1}, {31, -1}};
    for (const auto& c : cases) {
        Bytes word = WordWithOneSyndrome(rs, c.index);
        const Bytes received = word;
        Bytes theirs = word;
        // libfec judges the hand-built word first, so a mistake in building it stops the test here
        // and is not blamed on Decode.
        ASSERT_EQ(FromLibfec(decode_rs_8(theirs.data(), nullptr, 0, 0)), c.result) << c.index;
        EXPECT_EQ(rs.Decode(word.data()), c.result) << c.index;
        EXPECT_EQ(word, theirs) << c.index;
        if (c.result < 0) {
            EXPECT_EQ(word, received) << c.index;
        } else {
            EXPECT_EQ(rs.Decode(word.data()), 0) << c.index;  // a codeword now, if a far one
        }
    }
}

TEST(ReedSolomonDecode, WhatItCallsCorrectedIsACodeword) {
    // Small codes make miscorrections common; a locator of lower degree than its register
    // length, or an error placed in a shortened code's unsent symbols, must end as -1.
    const struct { int m, poly, fcr, prim, nroots, pad; } codes[] = {
        {4, 0x13, 1, 1, 4, 0},
        {8, 0x187, 112, 11, 2, 0},
        {8, 0x187, 112, 11, 4, 200},
        {6, 0x43, 3, 5, 10, 2},
    };
    ReedSolomonDecoder rs;
    std::mt19937 rng(31);
    for (const auto& c : codes) {
        rs.Init(c.m, c.poly, c.fcr, c.prim, c.nroots, c.pad, 1);
        std::unique_ptr<void, void (*)(void*)> theirs(
            init_rs_char(c.m, c.poly, c.fcr, c.prim, c.nroots, c.pad), free_rs_char);
        const int n = (1 << c.m) - 1 - c.pad;
        int corrected = 0, refused = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes word(n);
            // Random words lie at no known distance from a codeword. With 2 roots, 1 + 255 * 255 =
            // 65026 of the 65536 syndrome pairs point to no error or one, so only about 23 of 3000
            // words are refused; this is why so many trials are run.
            for (auto& b : word) b = uint8_t(rng() & ((1 << c.m) - 1));
            const Bytes received = word;
            Bytes expected = word;
            const int r = FromLibfec(decode_rs_char(theirs.get(), expected.data(), nullptr, 0));
            ASSERT_EQ(rs.Decode(word.data()), r) << "m " << c.m << " trial " << trial;
            ASSERT_EQ(word, expected) << "m " << c.m << " trial " << trial;
            if (r < 0) {
                ASSERT_EQ(word, received);
                ++refused;
            } else {
                // A second Decode that returns 0 shows that the first one really ended on a
                // codeword, independently of libfec's verdict.
                ASSERT_EQ(rs.Decode(word.data()), 0) << "m " << c.m << " trial " << trial;
                // A random word that already is a codeword gives r = 0 and counts as neither
                // corrected nor refused.
                corrected += r > 0;
            }
        }
        // Both counters must move, or one of the two branches above was never put to the test for
        // this code.
        EXPECT_GT(corrected, 0) << "m " << c.m;
        EXPECT_GT(refused, 0) << "m " << c.m;
    }
}

// ---------------------------------------------------------------------------------------
// DecodeInterleaved, on every path this CPU runs.

class DecodeInterleavedPaths : public ::testing::TestWithParam<RsPath> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a path this CPU lacks shows up
        // as skipped, not failed.
        if (!ReedSolomonDecoder::PathAvailable(GetParam()))
            GTEST_SKIP() << "this CPU lacks " << RsPathName(GetParam());
        ASSERT_TRUE(rs.SelectPath(GetParam()));
        InitCcsds(rs);
    }

    ReedSolomonDecoder rs;
    // googletest builds a new fixture object for each test, so the engine restarts from this seed
    // and a given test feeds the same frames to every path.
    std::mt19937 rng{1103};
};

TEST_P(DecodeInterleavedPaths, UpTo16ErrorsPerLaneGiveBackTheSentFrame) {
    for (int trial = 0; trial < 120; ++trial) {
        const Bytes sent = EncodeFrame(rng);
        Bytes received = sent;
        uint32_t lanesWithErrors = 0;
        for (int lane = 0; lane < kDepth; ++lane) {
            // Trial 0 gives the lanes 0, 7, 14 and 4 errors, so three lanes count and the result
            // must be 3. As 5 and 17 share no factor, each lane meets all 17 counts within 17
            // trials.
            const int errors = (trial * 5 + lane * 7) % 17;  // 0 ... 16
            AddErrors(received, lane, errors, rng);
            lanesWithErrors += errors > 0;
        }
        const Outcome got = DecodeAsSearch(rs, received);
        // Equality also rules out the failure flag, which would add 0x10000.
        ASSERT_EQ(got.result, lanesWithErrors) << trial;
        ASSERT_EQ(got.frame, sent) << trial;
    }
}

TEST_P(DecodeInterleavedPaths, CleanFrameIsLeftAsItIs) {
    const Bytes sent = EncodeFrame(rng);
    Bytes block = Reversed(sent);
    const Bytes before = block;
    EXPECT_EQ(rs.DecodeInterleaved(block.data()), 0u);
    // Compared in the reversed form that was handed over, so the block itself must come back byte
    // for byte.
    EXPECT_EQ(block, before);
    EXPECT_EQ(rs.errorLocations()[0], 0);
}

TEST_P(DecodeInterleavedPaths, UncorrectableLaneKeepsItsBytesAndTheOthersAreCorrected) {
    const Bytes sent = EncodeFrame(rng);
    Bytes received = sent;
    // Lanes 0 and 1 can be corrected and count 2, lane 2 fails and sets the flag, and lane 3 is
    // clean and adds nothing.
    const int errors[kDepth] = {1, 16, 30, 0};
    for (int lane = 0; lane < kDepth; ++lane) AddErrors(received, lane, errors[lane], rng);
    const Outcome expected = LibfecOracle(received);
    ASSERT_EQ(expected.result, 0x10000u + 2);  // the fixture: lane 2 beyond repair

    const Outcome got = DecodeAsSearch(rs, received);
    EXPECT_EQ(got.result, 0x10000u + 2);
    for (size_t j = 0; j < sent.size(); ++j) {
        // j % kDepth is the lane of byte j. The failed lane must still hold its received bytes,
        // errors included, while its neighbours are restored around it.
        const bool failedLane = j % kDepth == 2;
        ASSERT_EQ(got.frame[j], failedLane ? received[j] : sent[j]) << j;
    }
}

TEST_P(DecodeInterleavedPaths, BeyondSixteenErrorsAgreesWithLibfecLaneByLane) {
    for (int trial = 0; trial < 80; ++trial) {
        Bytes received = EncodeFrame(rng);
        if (trial % 8 == 0) {
            for (auto& b : received) b = uint8_t(rng());
        } else {
            // Gives 14 to 43 errors a lane. Trial 1 gives 15, 18, 21 and 24, so one frame mixes a
            // lane within the limit with lanes past it.
            for (int lane = 0; lane < kDepth; ++lane)
                AddErrors(received, lane, 14 + (trial + lane * 3) % 30, rng);
        }
        const Outcome expected = LibfecOracle(received);
        const Outcome got = DecodeAsSearch(rs, received);
        ASSERT_EQ(got.result, expected.result) << trial;
        ASSERT_EQ(got.frame, expected.frame) << trial;
    }
}

TEST_P(DecodeInterleavedPaths, MoreThanSixteenCorrectionsLeaveTheLaneAloneUncounted) {
    // Lane 1 carries the 17-root word (in conventional form, so through ToDualTable);
    // lane 0 has three errors, lanes 2 and 3 are clean.
    const Bytes seventeen = WordWithOneSyndrome(rs, 16);
    Bytes block = Reversed(EncodeFrame(rng));
    // The whole lane is overwritten. toDualTable already gives bytes in the bit order of the
    // block, so no further reversal is needed.
    for (int j = 0; j < kLength; ++j) block[size_t(j) * kDepth + 1] = rs.toDualTable()[seventeen[j]];
    for (int k : {0, 100, 254}) block[size_t(k) * kDepth] ^= 0x40;
    // The second XOR undoes the three errors of lane 0, so `expected` has that lane as sent and
    // lane 1 still as received. The result of 1 counts lane 0 alone: lane 1 is neither counted nor
    // flagged.
    Bytes expected = block;
    for (int k : {0, 100, 254}) expected[size_t(k) * kDepth] ^= 0x40;

    EXPECT_EQ(rs.DecodeInterleaved(block.data()), 1u);
    EXPECT_EQ(block, expected);
}

TEST_P(DecodeInterleavedPaths, LaneWithACancelledLocatorIsFlaggedNotCalledClean) {
    const Bytes damaged = WordWithOneSyndrome(rs, 0);
    Bytes block = Reversed(EncodeFrame(rng));
    // The code and the change of basis are both linear, so adding the damaged word to a valid lane
    // leaves exactly its one non-zero syndrome. Lane 3 thus carries random data and still meets
    // the cancelled locator.
    for (int j = 0; j < kLength; ++j) block[size_t(j) * kDepth + 3] ^= rs.toDualTable()[damaged[j]];
    const Bytes received = block;
    EXPECT_EQ(rs.DecodeInterleaved(block.data()), 0x10000u);
    EXPECT_EQ(block, received);
}

TEST_P(DecodeInterleavedPaths, ShortenedCodesAndOtherDepths) {
    // Row counts that are not a multiple of four end the wide paths in a partial load.
    const struct { int pad, depth; } shapes[] = {{95, 3}, {1, 4}, {130, 4}, {0, 1}, {3, 5}};
    for (const auto& shape : shapes) {
        InitCcsds(rs, shape.pad, shape.depth);
        for (int trial = 0; trial < 30; ++trial) {
            Bytes received = EncodeFrame(rng, shape.pad, shape.depth);
            for (int lane = 0; lane < shape.depth; ++lane)
                AddErrors(received, lane, (trial * 3 + lane * 11) % 24, rng, shape.depth);
            const Outcome expected = LibfecOracle(received, shape.pad, shape.depth);
            const Outcome got = DecodeAsSearch(rs, received);
            ASSERT_EQ(got.result, expected.result) << "pad " << shape.pad << " trial " << trial;
            ASSERT_EQ(got.frame, expected.frame) << "pad " << shape.pad << " trial " << trial;
        }
    }
}

TEST_P(DecodeInterleavedPaths, AgreesWithTheScalarReferenceIncludingErrorLocations) {
    ReedSolomonDecoder reference;
    reference.SelectPath(RsPath::Scalar);
    InitCcsds(reference);
    const int counts[] = {0, 1, 8, 16, 17, 24, 40};
    for (int trial = 0; trial < 140; ++trial) {
        Bytes block = Reversed(EncodeFrame(rng));
        for (int lane = 0; lane < kDepth; ++lane)
            AddErrors(block, lane, counts[(trial + lane) % 7], rng);
        // Every twentieth trial flips one more single bit; 20 is a multiple of the depth, so it
        // falls in lane 0.
        if (trial % 20 == 0) block[size_t(rng() % kLength) * kDepth + trial % kDepth] ^= 0x01;
        Bytes theirs = block;
        ASSERT_EQ(rs.DecodeInterleaved(block.data()), reference.DecodeInterleaved(theirs.data()))
            << trial;
        ASSERT_EQ(block, theirs) << trial;
        // All 32 entries are compared, also those past the last error count. Both decoders start
        // fresh and see the same frames, so whatever earlier lanes left there must match too.
        for (int k = 0; k < kRoots; ++k)
            ASSERT_EQ(rs.errorLocations()[k], reference.errorLocations()[k]) << trial;
    }
}

TEST_P(DecodeInterleavedPaths, RandomErrorCountsAgreeWithLibfecAndTheReference) {
    // Every lane its own count from the range: within reach of the code, and beyond it,
    // where locators of degree 17 to 32 must end as the reference ends them.
    ReedSolomonDecoder reference;
    reference.SelectPath(RsPath::Scalar);
    InitCcsds(reference);
    // Both ends are included: low + rng() % (high - low + 1) gives 1 to 16 for the first range.
    const struct { int low, high; } ranges[] = {{1, 16}, {17, 40}};
    for (const auto& range : ranges) {
        for (int trial = 0; trial < 100; ++trial) {
            Bytes received = EncodeFrame(rng);
            for (int lane = 0; lane < kDepth; ++lane)
                AddErrors(received, lane, range.low + int(rng() % (range.high - range.low + 1)), rng);
            const Outcome expected = LibfecOracle(received);
            const Outcome got = DecodeAsSearch(rs, received);
            ASSERT_EQ(got.result, expected.result) << range.low << " trial " << trial;
            ASSERT_EQ(got.frame, expected.frame) << range.low << " trial " << trial;

            Bytes theirs = Reversed(received);
            ASSERT_EQ(reference.DecodeInterleaved(theirs.data()), got.result) << trial;
            // LibfecOracle asks libfec for no positions, so the locations can be checked against
            // the scalar path alone.
            for (int k = 0; k < kRoots; ++k)
                ASSERT_EQ(rs.errorLocations()[k], reference.errorLocations()[k]) << trial;
        }
    }
}

TEST_P(DecodeInterleavedPaths, AnErrorAtEverySymbolPositionIsFoundThere) {
    // Every position is a different point of the Chien search (the last one, alpha^255 = 1,
    // included); the lane carries up to 15 more errors. Lane 3 is decoded last, so its
    // locations are the ones left in ErrorLocations.
    for (int pos = 0; pos < kLength; ++pos) {
        const Bytes sent = EncodeFrame(rng);
        Bytes received = sent;
        received[size_t(pos) * kDepth + 3] ^= uint8_t(1 + rng() % 255);
        std::vector<int> others;
        for (int j = 0; j < kLength; ++j)
            if (j != pos) others.push_back(j);
        std::shuffle(others.begin(), others.end(), rng);
        // At most 15 extra errors, so with the one at `pos` the lane stays within 16: position 37
        // gets 5 more, 6 in all.
        const int extra = pos % 16;
        for (int k = 0; k < extra; ++k) received[size_t(others[k]) * kDepth + 3] ^= uint8_t(1 + rng() % 255);
        std::set<int> wrong(others.begin(), others.begin() + extra);
        wrong.insert(pos);

        const Outcome got = DecodeAsSearch(rs, received);
        ASSERT_EQ(got.result, 1u) << pos;
        ASSERT_EQ(got.frame, sent) << pos;
        // Lane 3 is the one damaged lane, so the first extra + 1 entries are its locations. With
        // no padding they need no offset.
        const std::set<int> located(rs.errorLocations(), rs.errorLocations() + extra + 1);
        ASSERT_EQ(located, wrong) << pos;
    }
}

TEST_P(DecodeInterleavedPaths, OtherEightBitCodesAgreeWithLibfec) {
    // Other roots, steps, root counts (odd ones too) and pad lengths at depth 4, where the
    // wide paths take them; with long pads and few roots, corrections landing in the
    // unsent symbols are common and must be refused.
    const struct { int poly, fcr, prim, nroots, pad; } codes[] = {
        {0x11D, 0, 1, 16, 50},
        {0x11D, 1, 1, 32, 0},
        {0x171, 5, 7, 7, 10},
        {0x187, 112, 11, 32, 221},
        {0x187, 200, 13, 20, 3},
        {0x187, 112, 11, 4, 200},
    };
    for (const auto& c : codes) {
        // Fresh decoders: ErrorLocations past the last count keep what earlier codes left.
        ReedSolomonDecoder ours;
        ASSERT_TRUE(ours.SelectPath(GetParam()));
        ours.Init(8, c.poly, c.fcr, c.prim, c.nroots, c.pad, kDepth);
        ASSERT_NE(ours.expTable(), nullptr) << std::hex << c.poly;
        std::unique_ptr<void, void (*)(void*)> theirs(
            init_rs_char(8, c.poly, c.fcr, c.prim, c.nroots, c.pad), free_rs_char);
        ASSERT_NE(theirs, nullptr);
        ReedSolomonDecoder reference;
        reference.SelectPath(RsPath::Scalar);
        reference.Init(8, c.poly, c.fcr, c.prim, c.nroots, c.pad, kDepth);
        const int n = kLength - c.pad;
        int refused = 0;
        for (int trial = 0; trial < 60; ++trial) {
            // Lanes made in conventional form, handed over as the search hands them.
            Bytes block(size_t(n) * kDepth), want(size_t(n) * kDepth);
            uint32_t wantResult = 0;
            for (int lane = 0; lane < kDepth; ++lane) {
                Bytes word(n);
                for (int j = 0; j < n - c.nroots; ++j) word[j] = uint8_t(rng());
                encode_rs_char(theirs.get(), word.data(), word.data() + n - c.nroots);
                // The count can reach nroots + 5. With 32 roots and pad 221 that is 37 errors for
                // a word of 34 symbols, so it is capped to keep AddErrors within its positions.
                AddErrors(word, 0, std::min(n, (trial + 5 * lane) % (c.nroots + 6)), rng, 1);
                Bytes decoded = word;
                const int r = FromLibfec(decode_rs_char(theirs.get(), decoded.data(), nullptr, 0));
                // The same lane rule as in LibfecOracle, restated because that helper knows the
                // CCSDS code alone.
                const bool written = r >= 1 && r <= 16;
                wantResult += written;
                if (r < 0) {
                    wantResult |= 0x10000;
                    ++refused;
                }
                for (int j = 0; j < n; ++j) {
                    block[size_t(j) * kDepth + lane] = ours.toDualTable()[word[j]];
                    // A lane that failed, was clean or needed more than 16 corrections is expected
                    // back as received.
                    want[size_t(j) * kDepth + lane] = ours.toDualTable()[written ? decoded[j] : word[j]];
                }
            }
            // The copy has to be taken before the next call, which corrects `block` in place.
            Bytes referenceBlock = block;
            ASSERT_EQ(ours.DecodeInterleaved(block.data()), wantResult)
                << std::hex << c.poly << std::dec << " trial " << trial;
            ASSERT_EQ(block, want) << std::hex << c.poly << std::dec << " trial " << trial;
            ASSERT_EQ(reference.DecodeInterleaved(referenceBlock.data()), wantResult) << trial;
            for (int k = 0; k < kRoots; ++k)
                ASSERT_EQ(ours.errorLocations()[k], reference.errorLocations()[k]) << trial;
        }
        // Shows that every code here had lanes beyond repair, so the refusing branch was really
        // exercised.
        EXPECT_GT(refused, 0) << std::hex << c.poly;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, DecodeInterleavedPaths,
                         ::testing::Values(RsPath::Scalar, RsPath::Portable, RsPath::Avx2Gfni,
                                           RsPath::Avx512Gfni),
                         [](const ::testing::TestParamInfo<RsPath>& info) {
                             std::string name = RsPathName(info.param);
                             // googletest allows letters, digits and underscores in a parameter
                             // name, so hyphens must go.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(ReedSolomonPaths, SelectingAPathTheCpuLacksKeepsTheCurrentOne) {
    ReedSolomonDecoder rs;
    EXPECT_EQ(rs.ActivePath(), ReedSolomonDecoder::BestPath());
    EXPECT_TRUE(ReedSolomonDecoder::PathAvailable(RsPath::Scalar));
    // Starting from Scalar, which the loop does not visit, means that a refused path cannot
    // already be the active one, so the check inside the loop can tell a kept path from a switched
    // one.
    EXPECT_TRUE(rs.SelectPath(RsPath::Scalar));
    for (RsPath p : {RsPath::Portable, RsPath::Avx2Gfni, RsPath::Avx512Gfni}) {
        const bool ok = rs.SelectPath(p);
        EXPECT_EQ(ok, ReedSolomonDecoder::PathAvailable(p));
        if (!ok) {
            EXPECT_NE(rs.ActivePath(), p);
        }
    }
}

}  // namespace
