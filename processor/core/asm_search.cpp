#include "processor/core/asm_search.h"

#include "platform/convert.h"
#include "processor/core/pn_table.h"
#include "processor/core/reed_solomon.h"
#include "processor/core/reed_solomon_fast.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#ifdef CORVANA_RS_X86
#include <immintrin.h>
#endif

namespace corvana {

namespace {

constexpr int32_t kLockTolerance = 20;
constexpr int32_t kMissBytesRestart = 614400;
constexpr int32_t kScoreCap = 1 << 20;   // far above the 3 that matters, far below wrapping
constexpr uint32_t kPumpEvery = 256;     // search steps between pump calls while searching
// The read-ahead: a megabyte read at a time past the stream's buffer, beside the window;
// reads of a CADU's last byte may look a little past the window.
constexpr size_t kAheadBytes = (size_t{1} << 20) + AsmSearch::kWindow;
constexpr size_t kAheadPad = 64;

// ReverseByte over a whole frame, eight bytes at a time (the decoder wants every symbol
// with its bit order reversed, and the frame back the same way).
void ReverseFrameBytes(const uint8_t* __restrict from, uint8_t* __restrict to, size_t n) {
    using Wide = uint64_t __attribute__((vector_size(16)));  // two lanes; plain SSE2
    const Wide m1 = {0x5555555555555555ull, 0x5555555555555555ull};
    const Wide m2 = {0x3333333333333333ull, 0x3333333333333333ull};
    const Wide m4 = {0x0F0F0F0F0F0F0F0Full, 0x0F0F0F0F0F0F0F0Full};
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        Wide v;
        std::memcpy(&v, from + j, 16);
        v = ((v >> 1) & m1) | ((v & m1) << 1);
        v = ((v >> 2) & m2) | ((v & m2) << 2);
        v = ((v >> 4) & m4) | ((v & m4) << 4);
        std::memcpy(to + j, &v, 16);
    }
    for (; j < n; ++j) to[j] = ReverseByte(from[j]);
}

// n bytes that start `offset` bits (0..7) into src, each XOR mask; reads src[n] when
// offset is not 0. Eight bytes at a time: a frame is cut at every match.
void CutBits(const uint8_t* src, int offset, uint8_t mask, uint8_t* dst, size_t n) {
    const uint64_t wideMask = 0x0101010101010101ull * mask;
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t v;
        std::memcpy(&v, src + j, 8);
        if (offset) {
            v = __builtin_bswap64(v);
            v = (v << offset) | (src[j + 8] >> (8 - offset));
            v = __builtin_bswap64(v);
        }
        v ^= wideMask;
        std::memcpy(dst + j, &v, 8);
    }
    for (; j < n; ++j) {
        const unsigned pair = (static_cast<unsigned>(src[j]) << 8) | (offset ? src[j + 1] : 0u);
        dst[j] = static_cast<uint8_t>((pair >> (8 - offset)) ^ mask);
    }
}

// What the decoder takes: the frame cut `offset` bits into src through the polarity mask,
// XOR pn when given (de-randomisation), every byte's bits reversed. Reads src[n].
void CutForDecoderPortable(const uint8_t* src, int offset, uint8_t mask, const uint8_t* pn, uint8_t* scratch,
                           uint8_t* dst, size_t n) {
    CutBits(src, offset, mask, scratch, n);
    if (pn)
        for (size_t j = 0; j < n; ++j) scratch[j] ^= pn[j];
    ReverseFrameBytes(scratch, dst, n);
}

#ifdef CORVANA_RS_X86
#define CORVANA_GFNI_512 __attribute__((target("avx512f,avx512bw,gfni")))

// The 8x8 bit matrix of a linear byte map as the affine instructions read it: byte 7 - i
// selects the input bits of output bit i.
template <class Map>
long long ByteMapMatrix(Map map) {
    uint64_t matrix = 0;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 8; ++k)
            if (map(1u << k) & (1u << i)) matrix |= uint64_t{1} << (8 * (7 - i) + k);
    return static_cast<long long>(matrix);
}

const long long kReverseMatrix = ByteMapMatrix([](unsigned x) { return unsigned{ReverseByte(static_cast<uint8_t>(x))}; });

// A byte cut `offset` bits in: its own bits moved up, and its successor's moved down.
struct ShiftMatrices {
    long long high[8], low[8];
    ShiftMatrices() {
        for (int offset = 0; offset < 8; ++offset) {
            high[offset] = ByteMapMatrix([offset](unsigned x) { return (x << offset) & 0xFF; });
            low[offset] = ByteMapMatrix([offset](unsigned x) { return (x << offset) >> 8; });
        }
    }
};
const ShiftMatrices kShift;

// The same, 64 bytes at a time: the bit shift as two affine maps (a byte's own bits and
// its successor's), the reversal as a third.
CORVANA_GFNI_512 void CutForDecoderGfni(const uint8_t* src, int offset, uint8_t mask, const uint8_t* pn, uint8_t*,
                                        uint8_t* dst, size_t n) {
    const __m512i high = _mm512_set1_epi64(kShift.high[offset]);
    const __m512i low = _mm512_set1_epi64(kShift.low[offset]);
    const __m512i reverse = _mm512_set1_epi64(kReverseMatrix);
    const __m512i polarity = _mm512_set1_epi8(static_cast<char>(mask));
    for (size_t j = 0; j < n; j += 64) {
        const __mmask64 k = n - j >= 64 ? ~__mmask64{0} : ~__mmask64{0} >> (64 - (n - j));
        __m512i v = _mm512_maskz_loadu_epi8(k, src + j);
        if (offset) {
            const __m512i next = _mm512_maskz_loadu_epi8(k, src + j + 1);
            v = _mm512_or_si512(_mm512_gf2p8affine_epi64_epi8(v, high, 0),
                                _mm512_gf2p8affine_epi64_epi8(next, low, 0));
        }
        v = _mm512_xor_si512(v, polarity);
        if (pn) v = _mm512_xor_si512(v, _mm512_maskz_loadu_epi8(k, pn + j));
        _mm512_mask_storeu_epi8(dst + j, k, _mm512_gf2p8affine_epi64_epi8(v, reverse, 0));
    }
}

// The decoder's frame back to the channel's bit order.
CORVANA_GFNI_512 void ReverseFrameBytesGfni(const uint8_t* __restrict from, uint8_t* __restrict to, size_t n) {
    const __m512i reverse = _mm512_set1_epi64(kReverseMatrix);
    for (size_t j = 0; j < n; j += 64) {
        const __mmask64 k = n - j >= 64 ? ~__mmask64{0} : ~__mmask64{0} >> (64 - (n - j));
        _mm512_mask_storeu_epi8(to + j, k, _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(k, from + j), reverse, 0));
    }
}
#endif

using ReverseFn = void (*)(const uint8_t* __restrict, uint8_t* __restrict, size_t);
using CutFn = void (*)(const uint8_t*, int, uint8_t, const uint8_t*, uint8_t*, uint8_t*, size_t);

struct FrameCut {
    CutFn cut;
    ReverseFn reverse;
};

// The cut takes the instructions the decoder's path takes: a machine (or a test) on the
// portable decoder runs the portable cut.
FrameCut FrameCutForDecoder() {
#ifdef CORVANA_RS_X86
    if (RsDecoder.ActivePath() == RsPath::Avx512Gfni) return {CutForDecoderGfni, ReverseFrameBytesGfni};
#endif
    return {CutForDecoderPortable, ReverseFrameBytes};
}

}  // namespace

AsmSearch::AsmSearch(StageHost& host, StageFile& input, StageFile& output)
    : host_(host), input_(input), output_(output), ahead_(AllocateSystemPages(kAheadBytes + kAheadPad)) {
    StreamWindow = ahead_.get();
    ledOn_ = host_.ledActive();
    ledColor_ = host_.ledColor();
}

void AsmSearch::Start() {
    if (host_.settings().RSolomon) {
        RsDecoder.Init(8, 0x187, 112, 11, 32, 0, 4);
        rsReady_ = true;
    }
    SearchPos = 0;
    const size_t got = Take(win_, kWindow);
    if (got < static_cast<size_t>(kWindow)) {
        std::memset(StreamWindow + got, 0, kWindow - got);
        inputEnded_ = true;
        inputEnd_ = static_cast<int64_t>(got);
    }
    StreamProgress = 0;
}

// Bytes [at, at + n) of the buffer as input bytes, reading ahead when they are not there
// yet; returns how many of them the input has (all, until its end).
size_t AsmSearch::Take(size_t at, size_t n) {
    if (held_ < at + n && !aheadEnded_) {
        const size_t room = kAheadBytes - held_;
        const size_t got = input_.isOpen() ? input_.read(ahead_.get() + held_, room) : 0;
        held_ += got;
        if (got < room) aheadEnded_ = true;
    }
    return held_ > at ? std::min(n, held_ - at) : 0;
}

void AsmSearch::Slide() {
    SearchPos -= kBlock;
    windowBase_ += kBlock;
    win_ += kBlock;
    if (win_ + kWindow > kAheadBytes) {
        // The window's first bytes (zeros past the input's end among them) and what was
        // read ahead go to the buffer's start.
        const size_t end = std::max(held_, win_ + kWindow - kBlock);
        std::memmove(ahead_.get(), ahead_.get() + win_, end - win_);
        held_ = held_ > win_ ? held_ - win_ : 0;
        win_ = 0;
    }
    StreamWindow = ahead_.get() + win_;
    uint8_t* tail = StreamWindow + (kWindow - kBlock);
    const size_t got = inputEnded_ ? 0 : Take(win_ + kWindow - kBlock, kBlock);
    if (got == static_cast<size_t>(kBlock)) return;
    std::memset(tail + got, 0, kBlock - got);
    if (!inputEnded_) {
        inputEnded_ = true;
        inputEnd_ = windowBase_ + (kWindow - kBlock) + static_cast<int64_t>(got);
        if (!sawShortSlide_) {
            sawShortSlide_ = true;
            host_.log(platform::Format("File line %lld short %d", static_cast<long long>(FrameCount),
                                       static_cast<int>(got)));
            host_.log("");
        }
    }
}

bool AsmSearch::Turn() {
    if (SearchPos > kBlock) Slide();
    const int64_t position = StreamProgress / kBlock;
    if (position != shownProgress_) {
        host_.setProgressPosition(position);
        shownProgress_ = position;
    }
    // Search up to the last byte that can still start a whole CADU: the step examines
    // the marker that begins four bytes before the byte it reads.
    const int32_t frameStart = SearchPos + (ReloadPending ? 4 : 0);
    if (stopped_ || !InInput(frameStart, kFrame)) return false;
    // Searching for an exact marker, a sync-less step changes nothing but counters until
    // a polarity trial (BytesSinceSync above 1024), a MissBytes restart, a slide or the
    // end of the input: such steps run in one go.
    if (quickSearch && SyncState == SyncSearch && !ReloadPending && ledOn_ && ledColor_ == LedColor::Red) {
        int64_t limit = std::min({int64_t{1024} - BytesSinceSync, int64_t{kMissBytesRestart} + 1 - MissBytes,
                                  int64_t{kBlock} + 1 - SearchPos});
        if (inputEnded_) limit = std::min(limit, inputEnd_ - windowBase_ - SearchPos - kFrame + 1);
        if (limit > 1) {
            if (const int32_t steps = QuietSteps(static_cast<int32_t>(limit)); steps > 0) {
                LastStepResult = 0;
                PumpAfter(steps);
                return true;
            }
        }
    }
    LastStepResult = AsmSearchStep(kLockTolerance);
    ++Steps;
    PumpAfter(1);
    return !stopped_;
}

// The host's pump is throttled by time; it is still worth not calling it every byte.
void AsmSearch::PumpAfter(int32_t steps) {
    pumpTick_ += static_cast<uint32_t>(steps);
    if (pumpTick_ >= kPumpEvery) {
        pumpTick_ = 0;
        host_.pump();
    }
}

// Sum of floor(k / 1020) for k = 1 .. n: what MissScore gains over n sync-less steps.
static int64_t ScoreSum(int64_t n) {
    const int64_t q = n / 1020, r = n % 1020;
    return 1020 * q * (q - 1) / 2 + q * (r + 1);
}

int32_t AsmSearch::QuietSteps(int32_t limit) {
    const uint8_t* w = StreamWindow + SearchPos;
    const uint8_t mask = PolarityMask;
    const uint32_t p = AsmPattern;
    uint32_t reg = ShiftRegister;
    int32_t k = 0;
    for (; k < limit; ++k) {
        const uint64_t bits = (static_cast<uint64_t>(reg) << 8) | static_cast<uint8_t>(w[k] ^ mask);
        const bool hit = (static_cast<uint32_t>(bits >> 8) == p) | (static_cast<uint32_t>(bits >> 7) == p) |
                         (static_cast<uint32_t>(bits >> 6) == p) | (static_cast<uint32_t>(bits >> 5) == p) |
                         (static_cast<uint32_t>(bits >> 4) == p) | (static_cast<uint32_t>(bits >> 3) == p) |
                         (static_cast<uint32_t>(bits >> 2) == p) | (static_cast<uint32_t>(bits >> 1) == p);
        if (hit) break;  // the step that matches runs as a whole step
        reg = static_cast<uint32_t>(bits);
    }
    if (k == 0) return 0;
    ShiftRegister = reg;
    SearchPos += k;
    StreamProgress += k;
    BytesSinceSync += k;
    SyncRun = 0;
    const int64_t gain = ScoreSum(MissBytes + k) - ScoreSum(MissBytes);
    MissScore = static_cast<int32_t>(std::min<int64_t>(MissScore + gain, kScoreCap));
    MissBytes += k;
    Steps += k;
    return k;
}

int32_t AsmSearch::AsmSearchStep(int32_t lockTolerance) {
    if (ReloadPending) {
        for (int k = 0; k < 4; ++k)
            ShiftRegister = (ShiftRegister << 8) | static_cast<uint8_t>(StreamWindow[SearchPos + k] ^ PolarityMask);
        SearchPos += 4;
        StreamProgress += 4;
        ReloadPending = false;
    }
    const uint32_t b = static_cast<uint8_t>(StreamWindow[SearchPos] ^ PolarityMask);
    // The loss test sits at every bit offset, but nothing it reads changes within a step.
    if (MissScore > 3 && SyncState != SyncSearch) SyncState = SyncSearch;

    // Bits of the register followed by the byte: the register at offset i is the
    // 32 bits that end i bits into the byte.
    const uint64_t bits = (static_cast<uint64_t>(ShiftRegister) << 8) | b;
    int offset = -1;
    if (SyncState == SyncSearch) {
        // Exact marker: all eight offsets compared without a branch, the lowest one wins.
        const uint32_t p = AsmPattern;
        const uint32_t hits = (static_cast<uint32_t>(bits >> 8) == p) | (static_cast<uint32_t>(bits >> 7) == p) << 1 |
                              (static_cast<uint32_t>(bits >> 6) == p) << 2 | (static_cast<uint32_t>(bits >> 5) == p) << 3 |
                              (static_cast<uint32_t>(bits >> 4) == p) << 4 | (static_cast<uint32_t>(bits >> 3) == p) << 5 |
                              (static_cast<uint32_t>(bits >> 2) == p) << 6 | (static_cast<uint32_t>(bits >> 1) == p) << 7;
        if (hits) offset = std::countr_zero(hits);
    } else {
        const int32_t others = SyncState == SyncMissed ? 2 : std::min(6, lockTolerance);
        const int32_t atLock = SyncState == SyncLocked ? lockTolerance : others;
        for (int i = 0; i < 8; ++i) {
            const int32_t tolerance = i == LockBitOffset ? atLock : others;
            if (std::popcount(static_cast<uint32_t>(bits >> (8 - i)) ^ AsmPattern) <= tolerance) {
                offset = i;
                break;
            }
        }
    }
    if (offset >= 0) {
        ShiftRegister = static_cast<uint32_t>(bits >> (8 - offset));
        MatchSteps(offset);
        return 0;
    }
    ShiftRegister = static_cast<uint32_t>(bits);
    return NoMatchSteps();
}

void AsmSearch::ChangeLed(LedColor color) {
    if (!ledOn_) {
        host_.setLedActive(true);
        ledOn_ = true;
    }
    if (ledColor_ != color) {
        host_.setLedColor(color);
        ledColor_ = color;
    }
}

void AsmSearch::DarkenLed() {
    if (!ledOn_) return;
    host_.setLedActive(false);
    ledOn_ = false;
}

void AsmSearch::MatchSteps(int offset) {
    const int32_t p = SearchPos;
    // A CADU that would run past the end of the input is not written: the search is over.
    if (!InInput(p, kFrame + (offset ? 1 : 0))) {
        stopped_ = true;
        return;
    }
    SetLed(LedColor::Lime);
    if (SyncRun >= 3) {
        SyncState = SyncLocked;
        LockBitOffset = offset;
    }
    BytesSinceSync = 0;
    OverrunCount = 0;
    ResumeMark = SearchPos;
    SyncSeen = true;
    ReloadPending = true;

    // Cut the CADU at the marker's first bit, through the polarity.
    if (p >= 4) {
        CutBits(StreamWindow + p - 4, offset, PolarityMask, CaduBuffer, 4);
    } else {
        // The marker began before the window's first byte: its bits are the register's.
        for (int j = 0; j < 4; ++j) CaduBuffer[j] = static_cast<uint8_t>(ShiftRegister >> (24 - 8 * j));
    }
    const uint8_t* frame = StreamWindow + p;
    SearchPos += kFrame;
    StreamProgress += kFrame;
    ++FrameCount;
    WriteRecord(frame, offset);

    if (SyncState == SyncSearch || SyncState == SyncMissed) SyncState = SyncFound;
    MissScore = 0;
    ++SyncRun;
    MissBytes = 0;
    host_.pump();
    pumpTick_ = 0;
}

void AsmSearch::WriteRecord(const uint8_t* frame, int offset) {
    const Settings& s = host_.settings();
    if (s.RSolomon) {
        // Ticked during the stage: the decoder is prepared before its first frame.
        if (!rsReady_) {
            RsDecoder.Init(8, 0x187, 112, 11, 32, 0, 4);
            rsReady_ = true;
        }
        const FrameCut frameCut = FrameCutForDecoder();
        frameCut.cut(frame, offset, PolarityMask, s.PNdecoding ? PnTable.data() + 4 : nullptr, CaduBuffer + 4,
                     RsFrame, kFrame);
        const uint32_t r = RsDecoder.DecodeInterleaved(RsFrame);
        if (r & 0x10000u) {
            ++UncorrectableCount;
            SyncRun = 0;
            if (SyncState == SyncLocked) SyncState = SyncFound;
        }
        frameCut.reverse(RsFrame, CaduBuffer + 4, kFrame);  // the cut-out frame is spent
        if (output_.isOpen()) output_.write(CaduBuffer + 4, kFrame);
        return;
    }
    CutBits(frame, offset, PolarityMask, CaduBuffer + 4, kFrame);
    if (s.PNdecoding)
        for (int j = 4; j < kCadu; ++j) CaduBuffer[j] ^= PnTable[j];
    if (s.Full_CADU) {
        if (output_.isOpen()) output_.write(CaduBuffer, kCadu);
    } else {
        if (output_.isOpen()) output_.write(CaduBuffer + 4, kFrame);
    }
}

int32_t AsmSearch::NoMatchSteps() {
    ++SearchPos;
    ++StreamProgress;
    ++BytesSinceSync;
    SyncRun = 0;
    // Flywheel: a marker is due about one frame after the last.
    if (BytesSinceSync >= 1019 && BytesSinceSync <= 1029 && MissScore < 2) {
        if (SyncState == SyncMissed) SyncState = SyncFound;
    } else if (SyncState == SyncFound || SyncState == SyncLocked) {
        SyncState = SyncMissed;
    }
    SetLed(LedColor::Red);
    if (BytesSinceSync > 1024) {
        if (InvertedTrial) {
            PolarityMask ^= 0xFF;
            InvertedTrial = false;
            BytesSinceSync = 0;
            ResumeMark = SearchPos;
            OverrunCount = 0;
        } else if (SyncSeen) {
            if (++OverrunCount >= 3) {
                SearchPos = ResumeMark;
                PolarityMask ^= 0xFF;
                InvertedTrial = true;
                BytesSinceSync = 0;
                OverrunCount = 0;
                SyncSeen = false;
            }
        } else {
            SearchPos = ResumeMark;
            PolarityMask ^= 0xFF;
            InvertedTrial = true;
            BytesSinceSync = 0;
        }
    }
    if (MissBytes > kMissBytesRestart) {
        MissBytes = 0;
        return 1;
    }
    ++MissBytes;
    MissScore = std::min(MissScore + MissBytes / 1020, kScoreCap);
    return 0;
}

void DetectAsmFrames(StageHost& host, RunValues& values) {
    host.setProgressPosition(0);
    const std::string inputPath =
        values.MeteorRun && values.ManchesterUsed ? StagePath("cvcdu.man") : host.settings().AsmIn1Edit;
    const std::string outputPath = StagePath("cadu.pds");

    StageFile input, output;
    OpenCaptureStageFiles(host, inputPath, values.InputFileSize, input, outputPath, output);
    const int64_t size = values.InputFileSize;

    host.log("Starting ASM detection...");
    host.setFileSizeLabel("File size " + std::to_string(size) + " bytes");
    host.setProgressMax(size / 1024);
    host.pump();

    // One search per stage, on the heap.
    auto search = std::make_unique<AsmSearch>(host, input, output);
    search->Start();
    while (search->Turn()) {
    }
    input.close();
    output.close();
    search->DarkenLed();

    const Settings& s = host.settings();
    host.log(platform::Format("ASM detection done!  %lld lines found.", static_cast<long long>(search->FrameCount)));
    host.log("");
    if (s.Full_CADU) {
        host.log(platform::Format("Debug full CADU output '%s' file\n", outputPath.c_str()));
        return;
    }
    if (s.PNdecoding) {
        host.log(platform::Format("File '%s' De-Randomization successfully.", outputPath.c_str()));
        host.log("");
    }
    if (s.RSolomon) {
        host.log(platform::Format("Uncorrectable R-S errors %lld ", static_cast<long long>(search->UncorrectableCount)));
        host.log("");
    }
}

}  // namespace corvana
