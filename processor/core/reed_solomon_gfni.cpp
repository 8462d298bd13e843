// GFNI kernels of the fast DecodeInterleaved. The syndromes of the four lanes come straight
// from the interleaved block; a lane with errors then goes through the reference's
// Berlekamp-Massey, Chien and Forney steps in the field the syndromes were found in (the
// one of the GFNI instructions, isomorphic to the code's), with the GFNI multiply as the
// field product: no logarithms, no reductions, every polynomial in one register.
#include "processor/core/reed_solomon_fast.h"

#ifdef CORVANA_RS_X86

#include <immintrin.h>

#include <cstring>

namespace corvana {

namespace {

#define RS_TARGET_256 __attribute__((target("avx2,gfni")))
#define RS_TARGET_512 __attribute__((target("avx512f,avx512bw,avx512vl,gfni")))
// Shared by both paths: inlined into each, so that the 512-bit one keeps its encoding.
#define RS_SHARED RS_TARGET_256 inline __attribute__((always_inline))

constexpr int32_t kMaxRoots = ReedSolomonDecoder::kMaxRoots;
// The identity as an affine matrix: gf2p8affineinv with it is the plain field inverse.
constexpr long long kIdentityMatrix = 0x0102040810204080LL;

// Row `row` onwards of the block, 16 bytes (four rows of four lanes); zero past the end.
RS_SHARED __m128i LoadRows(const uint8_t* block, int32_t row, int32_t rows) {
    if (rows - row >= 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 4 * row));
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, block + 4 * row, 4 * static_cast<size_t>(rows - row));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

// Syndromes of four interleaved lanes, GFNI field, into found[lane][root]; bit k of the
// result is set when lane k has a non-zero one. Two lanes share a 512-bit accumulator.
RS_TARGET_512 unsigned GfniSyndromes512(const uint8_t* block, int32_t rows, const uint8_t* powers,
                                        uint64_t toGfni, uint8_t (*found)[kMaxRoots]) {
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
        const __m512i x = _mm512_gf2p8affine_epi64_epi8(
            _mm512_maskz_broadcast_i32x4(0xFFFF, LoadRows(block, row, rows)), matrix, 0);
        const int count = rows - row < 4 ? rows - row : 4;
        for (int r = 0; r < count; ++r) {
            const __m512i p = _mm512_maskz_broadcast_i64x4(
                0xFF, _mm256_load_si256(reinterpret_cast<const __m256i*>(powers + 32 * (row + r))));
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
RS_TARGET_256 unsigned GfniSyndromes256(const uint8_t* block, int32_t rows, const uint8_t* powers,
                                        uint64_t toGfni, uint8_t (*found)[kMaxRoots]) {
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

// Every byte one lane up, lane 0 zero; the top byte drops out.
RS_SHARED __m256i ShiftUp(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}

// The sum (XOR) of all 32 bytes, in every byte.
RS_SHARED __m256i SumEverywhere(__m256i v) {
    __m256i x = _mm256_xor_si256(v, _mm256_permute2x128_si256(v, v, 0x01));
    x = _mm256_xor_si256(x, _mm256_shuffle_epi32(x, 0x4E));
    x = _mm256_xor_si256(x, _mm256_shuffle_epi32(x, 0xB1));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 8));
    return _mm256_shuffle_epi8(x, _mm256_setzero_si256());
}

RS_SHARED __m256i Broadcast(uint8_t value) { return _mm256_set1_epi8(static_cast<char>(value)); }

// Berlekamp-Massey as the reference runs it, for up to 32 check symbols, the four lanes in
// step and without branches, so that their chains of products overlap. Lane k of `tail`
// holds lambda_(k+1) (lambda_0 stays 1) and lane k of `prev` holds B_k, so that
// lambda + discr x B is one lane-aligned product whatever the degree. The reference takes
// B_k for k < roots only; B has degree r - 1 at most at step r, so the lanes from `roots`
// on are zero then anyway. lambda[lane][0..32] is the locator; degree[lane] its degree, or
// -1 when that is not the register length (the reference's refusal of a locator whose top
// terms cancelled).
RS_SHARED void Locators(const uint8_t (*syndromes)[kMaxRoots], int32_t roots, uint8_t (*lambda)[64],
                        int32_t* degree) {
    // window[p] = S_(31 - p), zero from 32 on: at step r the 32 bytes from 33 - r are
    // S_(r - 2 - k) in lane k, zero where that index is negative.
    alignas(32) uint8_t window[4][64];
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i one = _mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i identity = _mm256_set1_epi64x(kIdentityMatrix);
    const __m256i zero = _mm256_setzero_si256();
    __m256i tail[4], prev[4], twiceLength[4];
    for (int lane = 0; lane < 4; ++lane) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(syndromes[lane]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(window[lane]),
                           _mm256_shuffle_epi8(_mm256_permute2x128_si256(s, s, 0x01), reverse));
        _mm256_store_si256(reinterpret_cast<__m256i*>(window[lane] + 32), zero);
        tail[lane] = zero;
        prev[lane] = one;
        twiceLength[lane] = zero;
    }
    for (int32_t r = 1; r <= roots; ++r) {
        const __m256i step = Broadcast(static_cast<uint8_t>(r));
        const __m256i twiceStep = Broadcast(static_cast<uint8_t>(2 * r));
        for (int lane = 0; lane < 4; ++lane) {
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window[lane] + 33 - r));
            const __m256i d = _mm256_xor_si256(SumEverywhere(_mm256_gf2p8mul_epi8(tail[lane], w)),
                                               Broadcast(syndromes[lane][r - 1]));
            // discr != 0 and 2L <= r - 1: the register grows to r - L, and B := lambda / discr
            // (lambda before this step's update). Otherwise B moves up one place.
            const __m256i grow = _mm256_andnot_si256(_mm256_cmpeq_epi8(d, zero),
                                                     _mm256_cmpgt_epi8(step, twiceLength[lane]));
            const __m256i grown = _mm256_gf2p8mul_epi8(_mm256_or_si256(ShiftUp(tail[lane]), one),
                                                       _mm256_gf2p8affineinv_epi64_epi8(d, identity, 0));
            tail[lane] = _mm256_xor_si256(tail[lane], _mm256_gf2p8mul_epi8(d, prev[lane]));
            prev[lane] = _mm256_blendv_epi8(ShiftUp(prev[lane]), grown, grow);
            twiceLength[lane] = _mm256_blendv_epi8(
                twiceLength[lane], _mm256_sub_epi8(twiceStep, twiceLength[lane]), grow);
        }
    }
    for (int lane = 0; lane < 4; ++lane) {
        lambda[lane][0] = 1;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lambda[lane] + 1), tail[lane]);
        const uint32_t nonZero =
            ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(tail[lane], zero)));
        const int32_t d = nonZero ? 32 - __builtin_clz(nonZero) : 0;
        const int32_t el = _mm256_extract_epi8(twiceLength[lane], 0) / 2;
        degree[lane] = d == el ? d : -1;
    }
}

// Chien search: the locator at all 255 points, Horner's rule over 64 points per register,
// half the points at a time; roots in the reference's order (alpha^1 first) into
// rootIndex, stopping at `degree` of them. Returns the number found.
RS_TARGET_512 int32_t ChienSearch512(const uint8_t* lambda, int32_t degree, const RsFastTables& t,
                                     uint8_t* rootIndex) {
    int32_t count = 0;
    for (int32_t half = 0; half < 2; ++half) {
        const uint8_t* points = t.ChienPoints + 128 * half;
        const __m512i p0 = _mm512_load_si512(points);
        const __m512i p1 = _mm512_load_si512(points + 64);
        __m512i a0 = _mm512_set1_epi8(static_cast<char>(lambda[degree]));
        __m512i a1 = a0;
        for (int32_t j = degree - 1; j >= 0; --j) {
            const __m512i c = _mm512_set1_epi8(static_cast<char>(lambda[j]));
            a0 = _mm512_xor_si512(_mm512_gf2p8mul_epi8(a0, p0), c);
            a1 = _mm512_xor_si512(_mm512_gf2p8mul_epi8(a1, p1), c);
        }
        const uint64_t zeros[2] = {_mm512_testn_epi8_mask(a0, a0), _mm512_testn_epi8_mask(a1, a1)};
        for (int32_t k = 0; k < 2; ++k) {
            for (uint64_t m = zeros[k]; m; m &= m - 1) {
                rootIndex[count] = static_cast<uint8_t>(128 * half + 64 * k + __builtin_ctzll(m) + 1);
                if (++count == degree) return count;
            }
        }
    }
    return count;
}

// The same over 32 points per register.
RS_TARGET_256 int32_t ChienSearch256(const uint8_t* lambda, int32_t degree, const RsFastTables& t,
                                     uint8_t* rootIndex) {
    int32_t count = 0;
    for (int32_t half = 0; half < 2; ++half) {
        const uint8_t* points = t.ChienPoints + 128 * half;
        __m256i p[4], a[4];
        for (int32_t k = 0; k < 4; ++k) {
            p[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(points + 32 * k));
            a[k] = Broadcast(lambda[degree]);
        }
        for (int32_t j = degree - 1; j >= 0; --j) {
            const __m256i c = Broadcast(lambda[j]);
            for (int32_t k = 0; k < 4; ++k) a[k] = _mm256_xor_si256(_mm256_gf2p8mul_epi8(a[k], p[k]), c);
        }
        for (int32_t k = 0; k < 4; ++k) {
            const __m256i isZero = _mm256_cmpeq_epi8(a[k], _mm256_setzero_si256());
            for (uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(isZero)); m; m &= m - 1) {
                rootIndex[count] = static_cast<uint8_t>(128 * half + 32 * k + __builtin_ctz(m) + 1);
                if (++count == degree) return count;
            }
        }
    }
    return count;
}

// Forney for all located roots at once, one lane each: Omega = S lambda mod x^degree,
// value = Omega(X) * X^(FirstRoot - 1) / lambda'(X) at every root point X, as the reference
// computes it. Values become received bytes; an error in the unsent symbols of a
// shortened code refuses the lane.
RS_SHARED void Forney(const uint8_t* syndromes, const uint8_t* lambda, int32_t degree, int32_t pad,
                      const uint8_t* rootIndex, const RsFastTables& t, RsLaneFix& fix) {
    alignas(32) uint8_t points[kMaxRoots] = {};
    alignas(32) uint8_t factors[kMaxRoots] = {};
    for (int32_t c = 0; c < degree; ++c) {
        const uint8_t i = rootIndex[c];
        points[c] = t.ChienPoints[i - 1];
        factors[c] = t.ForneyFactor[i];
        fix.loc[c] = t.Location[i];
    }

    // shifted[32 + k] = S_k, zeros before: the 32 bytes from 32 - j are S times x^j.
    alignas(32) uint8_t shifted[64] = {};
    std::memcpy(shifted + 32, syndromes, kMaxRoots);
    __m256i omega = _mm256_setzero_si256();
    for (int32_t j = 0; j < degree; ++j) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shifted + 32 - j));
        omega = _mm256_xor_si256(omega, _mm256_gf2p8mul_epi8(Broadcast(lambda[j]), s));
    }
    alignas(32) uint8_t om[kMaxRoots];
    _mm256_store_si256(reinterpret_cast<__m256i*>(om), omega);

    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(points));
    __m256i num = Broadcast(om[degree - 1]);
    for (int32_t i = degree - 2; i >= 0; --i)
        num = _mm256_xor_si256(_mm256_gf2p8mul_epi8(num, x), Broadcast(om[i]));
    // lambda'(X): the odd terms, by Horner's rule in X^2.
    const __m256i x2 = _mm256_gf2p8mul_epi8(x, x);
    const int32_t top = (degree & 1) ? degree : degree - 1;
    __m256i den = Broadcast(lambda[top]);
    for (int32_t j = top - 2; j >= 1; j -= 2)
        den = _mm256_xor_si256(_mm256_gf2p8mul_epi8(den, x2), Broadcast(lambda[j]));

    const __m256i value = _mm256_gf2p8mul_epi8(
        _mm256_gf2p8mul_epi8(num, _mm256_load_si256(reinterpret_cast<const __m256i*>(factors))),
        _mm256_gf2p8affineinv_epi64_epi8(den, _mm256_set1_epi64x(kIdentityMatrix), 0));
    const __m256i received = _mm256_gf2p8affine_epi64_epi8(
        value, _mm256_set1_epi64x(static_cast<long long>(t.GfniToReceived)), 0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(fix.value), received);

    for (int32_t c = 0; c < degree && pad > 0; ++c) {
        if (fix.value[c] != 0 && fix.loc[c] < pad) {
            fix.count = -1;
            return;
        }
    }
    fix.count = degree;
}

using ChienSearch = int32_t (*)(const uint8_t*, int32_t, const RsFastTables&, uint8_t*);

// The lanes with a non-zero syndrome (bit k of `dirty` for lane k), from their syndromes on.
RS_SHARED void CorrectLanes(const uint8_t (*syndromes)[kMaxRoots], unsigned dirty, int32_t roots,
                            int32_t pad, const RsFastTables& t, ChienSearch chien,
                            RsLaneFix (&fixes)[4]) {
    for (auto& fix : fixes) fix.count = 0;
    if (!dirty) return;  // most frames of a pass
    alignas(32) uint8_t lambda[4][64];
    int32_t degree[4];
    Locators(syndromes, roots, lambda, degree);
    for (int32_t lane = 0; lane < 4; ++lane) {
        RsLaneFix& fix = fixes[lane];
        if (!(dirty & (1u << lane))) continue;
        uint8_t rootIndex[kMaxRoots];
        if (degree[lane] < 0 || chien(lambda[lane], degree[lane], t, rootIndex) != degree[lane]) {
            fix.count = -1;
            continue;
        }
        Forney(syndromes[lane], lambda[lane], degree[lane], pad, rootIndex, t, fix);
    }
}

}  // namespace

RS_TARGET_512 void GfniDecodeLanes512(const uint8_t* block, int32_t rows, int32_t roots, int32_t pad,
                                      const RsFastTables& t, RsLaneFix (&fixes)[4]) {
    alignas(64) uint8_t found[4][kMaxRoots];
    const unsigned dirty = GfniSyndromes512(block, rows, &t.Powers[0][0], t.ReceivedToGfni, found);
    CorrectLanes(found, dirty, roots, pad, t, ChienSearch512, fixes);
}

RS_TARGET_256 void GfniDecodeLanes256(const uint8_t* block, int32_t rows, int32_t roots, int32_t pad,
                                      const RsFastTables& t, RsLaneFix (&fixes)[4]) {
    alignas(64) uint8_t found[4][kMaxRoots];
    const unsigned dirty = GfniSyndromes256(block, rows, &t.Powers[0][0], t.ReceivedToGfni, found);
    CorrectLanes(found, dirty, roots, pad, t, ChienSearch256, fixes);
}

}  // namespace corvana

#endif  // CORVANA_RS_X86
