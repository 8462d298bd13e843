#include "processor/core/line_sync.h"

#include "platform/convert.h"
#include "processor/core/stage_file.h"
#include "processor/core/transfer_frames.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace corvana {

// The transfer-frame stage puts zeros in the place of up to kMostLostFrames lost frames: after
// such a gap the next sync that arrived is still a whole number of lines on.
const LineSyncMember kFy3LineSync = {
    "mpdu_x.mpd", "FY3x_.fy3", 26050, &Fy3SyncTable, Fy3FrameSync(), 2,
    "Starting inner FY3x ASM detection...",
    "File '%s' Inner ASM aligned, 26050 byte lines ", true,
    static_cast<int64_t>(kMostLostFrames * kFy3CutLength / 26050 + 2)};

// The MSU-MR stream has no frame count: what is lost is gone from the stream, and only
// damaged syncs leave the next one whole lines on.
const LineSyncMember kMn2LineSync = {
    "MSU-MR.dmx", "MN2_.mnx", 11850, &Mn2SyncTable, Mn2LineMarker(), 0,
    "Starting inner Metop MN2 ASM detection...",
    "File '%s' Inner ASM aligned, 11850 byte lines ", false, 0};

namespace {

static_assert(std::endian::native == std::endian::little, "block scans read masks as little-endian words");

constexpr size_t kChunk = size_t{1} << 20;  // input read at a time
constexpr size_t kFront = 8;                // room for the byte before the first kept one
constexpr size_t kPad = 64;                 // zeros after the input, for block reads past it
constexpr int64_t kSearchBlock = 1 << 16;   // search bytes between progress reports
// Lines after a line's sync that are read before the line is written (at least three: the
// count shown when the input ends needs it). A sync that shows a line short is looked for
// up to three lines on, and the line behind it is read to see that it counts. Where lines
// should begin, a sync is looked for up to four lines on: three damaged syncs in a row.
constexpr size_t kLookAheadLines = 5;
constexpr int64_t kReachLines = 3;
constexpr int64_t kAlignedReachLines = 4;
// Damaged syncs in a row, a line apart, that may come before the first sync the search
// finds: the search keeps this many lines behind it.
constexpr int64_t kBackLines = 8;
// Bit errors a sync may have and still begin a line, where a sync that counts lies exactly
// a line from it. Random bytes come this close to the 32-bit MSU-MR marker about once in
// 10^6 places, to the FY-3 sync's 58 bits practically never.
constexpr int kSyncBitErrors = 3;

using V16 = uint8_t __attribute__((vector_size(16)));
using M16 = int8_t __attribute__((vector_size(16)));  // what comparing two V16 gives

V16 Load(const uint8_t* p) {
    V16 v;
    std::memcpy(&v, p, 16);
    return v;
}

// Index of the first set byte of a compare mask, or 16.
int FirstSet(M16 m) {
    uint64_t lo, hi;
    std::memcpy(&lo, &m, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&m) + 8, 8);
    if (lo) return std::countr_zero(lo) / 8;
    if (hi) return 8 + std::countr_zero(hi) / 8;
    return 16;
}

uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The three bytes of a 24-bit pattern, each in every lane.
struct PatternLanes {
    V16 b0, b1, b2;
    explicit PatternLanes(uint32_t pattern)
        : b0(V16{} + static_cast<uint8_t>(pattern >> 16)),
          b1(V16{} + static_cast<uint8_t>(pattern >> 8)),
          b2(V16{} + static_cast<uint8_t>(pattern)) {}
    M16 match(const uint8_t* s) const { return (Load(s) == b0) & (Load(s + 1) == b1) & (Load(s + 2) == b2); }
};

// The input as one stream addressed by position. Keeps the byte before the oldest position
// still wanted (a line cut at a shift takes bits from it; before the input it is zero),
// reads a megabyte at a time and reads zeros past the end of the input. Positions only
// grow: what lies before the byte before the last one asked for may go.
class StreamWindow {
public:
    StreamWindow(StageFile& input, size_t keep)
        : input_(input), size_(kFront + keep + kChunk + kPad), data_(AllocateSystemPages(size_)) {}

    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;
#if defined(__SANITIZE_ADDRESS__)
    ~StreamWindow() { ASAN_UNPOISON_MEMORY_REGION(data_.get(), size_); }
#endif

    // Makes bytes [q - 1, q + n) readable, and keeps those from keepFrom - 1 on that are still
    // held; bytes the input does not hold read as zero.
    void ensure(int64_t q, size_t n, int64_t keepFrom) {
        if (q + static_cast<int64_t>(n) > held() && !ended_) refill(std::max(base_, std::min(q, keepFrom) - 1));
    }
    void ensure(int64_t q, size_t n) { ensure(q, n, q); }
    const uint8_t* at(int64_t q) const { return data_.get() + kFront + (q - base_); }
    // The first position whose byte before it is held.
    int64_t first() const { return base_ + 1; }
    // Stream position after the last input byte read so far; once ended(), the input's length.
    int64_t held() const { return base_ + static_cast<int64_t>(filled_); }
    bool ended() const { return ended_; }

private:
    void refill(int64_t from) {
        const size_t drop = static_cast<size_t>(from - base_);
        filled_ -= drop;
        std::memmove(data_.get() + kFront, data_.get() + kFront + drop, filled_);
        base_ = from;
        const size_t room = size_ - kFront - kPad - filled_;
        const size_t got = input_.read(data_.get() + kFront + filled_, room);
        filled_ += got;
        if (got < room) ended_ = true;
        std::memset(data_.get() + kFront + filled_, 0, kPad);
#if defined(__SANITIZE_ADDRESS__)
        // What lies past the input's zeros is stale: a read of it is a fault.
        if (ended_) {
            const size_t end = kFront + filled_ + kPad;
            ASAN_POISON_MEMORY_REGION(data_.get() + end, size_ - end);
        }
#endif
    }

    StageFile& input_;
    const size_t size_;
    SystemPages data_;  // zeros at the start
    // Stream position of data_[kFront]. Before the first read it holds the zero byte
    // before the input.
    int64_t base_ = -1;
    size_t filled_ = 1;
    bool ended_ = false;
};

// Whether the input's end, met before a sync could be followed by another, lets it count.
enum class EndCounts { Never, WholeLine, Always };

// L bytes beginning k bits before src[0], eight at a time; reads src[-1] .. src[L - 1].
void CutLine(const uint8_t* src, int k, uint8_t* line, size_t L) {
    size_t i = 0;
    for (; i + 8 <= L; i += 8) {
        const uint64_t v = (LoadBig64(src + i - 1) << (8 - k)) | (src[i + 7] >> k);
        const uint64_t out = __builtin_bswap64(v);
        std::memcpy(line + i, &out, 8);
    }
    for (; i < L; ++i) line[i] = CutLineByte(src[i - 1], src[i], k);
}

class LineSync {
public:
    LineSync(StageHost& host, const LineSyncMember& m, StageFile& input, StageFile& output)
        : host_(host), m_(m), L_(m.lineLength), output_(output),
          window_(input, std::max<size_t>(kLookAheadLines, static_cast<size_t>(m.filledReachLines) + 2) * L_ + 64),
          line_(m.lineLength) {
        const int headBits = m.sync.length - m.firstBit;
        headMask_ = ~uint64_t{0} << (64 - headBits);
        head_ = (m.sync.bits << m.firstBit) & headMask_;
        for (int k = 0; k < 8; ++k) lanes_.emplace_back((*m.table)[k]);
    }

    void run() {
        int64_t pos = 0;
        int64_t q;
        int k;
        while (search(pos, q, k)) {
            const int64_t first = damagedRunBefore(q, k, pos);
            for (int64_t p = first; p < q; p += L()) writeLine(p, k);
            match(q, k);
            pos = followLines(q, k, first < q || onGrid(q));
        }
        if (!shortLogged_) logShortRefill();
    }

    int64_t syncCount = 0, linesWritten = 0, linesDropped = 0;

private:
    int64_t L() const { return static_cast<int64_t>(L_); }

    // Positions below this can begin a whole 24-bit pattern within the input read so far.
    int64_t patternEnd() const { return window_.held() - 2; }

    // The first 24-bit pattern of any shift at or after `pos` (the lowest shift where two
    // match at one byte), a block at a time. Up to kBackLines lines before the block, from
    // `pos` on, stay in the window.
    bool search(int64_t pos, int64_t& q, int& k) {
        const int64_t from = pos;
        for (;;) {
            window_.ensure(pos, kSearchBlock + 32, std::max(from, pos - kBackLines * L()));
            const int64_t end = std::min(pos + kSearchBlock, patternEnd());
            if (pos >= end) return false;
            const uint8_t* s = window_.at(pos);
            const int64_t n = end - pos;
            for (int64_t i = 0; i < n; i += 16) {
                M16 any = lanes_[0].match(s + i);
                for (int e = 1; e < 8; ++e) any |= lanes_[e].match(s + i);
                const int first = FirstSet(any);
                if (first < 16 && i + first < n) {
                    q = pos + i + first;
                    k = patternAt(q);
                    return true;
                }
            }
            pos = end;
            host_.setProgress(syncCount);
            host_.pump();
        }
    }

    // The lowest shift whose pattern lies at q, or -1.
    int patternAt(int64_t q) const {
        if (q >= patternEnd()) return -1;
        const uint8_t* s = window_.at(q);
        const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
        for (int e = 0; e < 8; ++e)
            if (v == (*m_.table)[e]) return e;
        return -1;
    }

    // The first q in [from, to) where the line's whole sync, from its first line bit on,
    // lies at shift k. Only a hit of the shift's pattern is checked further.
    int64_t findSync(int64_t from, int64_t to, int k) const {
        to = std::min(to, patternEnd());
        if (from >= to) return -1;
        const uint8_t* s = window_.at(from);
        const int64_t n = to - from;
        const PatternLanes& lane = lanes_[k];
        for (int64_t i = 0; i < n; i += 16) {
            M16 hits = lane.match(s + i);
            for (int first = FirstSet(hits); first < 16; first = FirstSet(hits)) {
                if (i + first >= n) return -1;
                if (wholeSyncAt(s + i + first, k)) return from + i + first;
                hits[first] = 0;
            }
        }
        return -1;
    }

    // The sync's bits from the line's first bit on, cut at shift k from s, that differ from it.
    uint64_t syncErrorsAt(const uint8_t* s, int k) const {
        const uint64_t v = k ? (LoadBig64(s - 1) << (8 - k)) | (s[7] >> k) : LoadBig64(s);
        return (v & headMask_) ^ head_;
    }
    bool wholeSyncAt(const uint8_t* s, int k) const { return syncErrorsAt(s, k) == 0; }
    bool damagedSyncAt(int64_t p, int k) const {
        return std::popcount(syncErrorsAt(window_.at(p), k)) <= kSyncBitErrors;
    }
    // A sync of shift k at p, whole or damaged, within what the input held: past its end the
    // window holds stale bytes.
    bool syncAt(int64_t p, int k) const { return p + 8 <= window_.held() && damagedSyncAt(p, k); }

    // Where the lines before the sync the search found at q begin: a damaged sync a line
    // before a sync, whole or damaged, counts, so a run of them, back to `from` (where the
    // search began) and up to kBackLines, begins whole lines. Returns q when there is none.
    int64_t damagedRunBefore(int64_t q, int k, int64_t from) const {
        if (!syncAt(q, k)) return q;
        int64_t p = q;
        for (int64_t n = 0; n < kBackLines; ++n) {
            const int64_t before = p - L();
            if (before < from || before < window_.first() || !syncAt(before, k)) break;
            p = before;
        }
        return p;
    }

    // A sync the search found lies on the grid of the lines before it (whole lines after the
    // last line that nothing followed), or there were none.
    bool onGrid(int64_t q) const { return gridLine_ < 0 || (q - gridLine_) % L() == 0; }

    // Cuts lines from the match at q on and returns where the search goes on. A line is
    // whole when the next line's sync lies right behind it, or whole lines on; it is dropped
    // only on evidence that it lost bytes: a sync inside it that counts, or a sync that
    // counts any distance but whole lines on when neither the next line's first byte nor
    // its damaged sync is where it should begin. A sync off the grid of the lines before it
    // (`gridded` false) that nothing after it confirms begins no line.
    int64_t followLines(int64_t q, int k, bool gridded) {
        for (bool confirmed = gridded;; confirmed = true) {
            window_.ensure(q, kLookAheadLines * L_ + 32);
            if (window_.ended() && q + L() > window_.held()) return window_.held();
            const int k2 = patternAt(q + L());
            if (k2 >= 0) {
                writeLine(q, k);
                q += L();
                k = k2;
                match(q, k);
                continue;
            }
            // A damaged sync right behind the line, and another sync, damaged or not, a line
            // on: this line is whole, and so is the next, whatever follows it. A damaged sync
            // is no sync found: it is not counted.
            if (syncAt(q + L(), k) && syncAt(q + 2 * L(), k)) {
                writeLine(q, k);
                q += L();
                continue;
            }
            // The input's last line: nothing behind it can say it is short.
            if (window_.ended() && q + L() >= patternEnd()) {
                if (confirmed) writeLine(q, k);
                return window_.held();
            }
            // The next sync that counts: inside this line, else where a line should begin,
            // else up to kReachLines lines on. The input's end confirms no sync off the grid
            // that nothing confirmed; and where the next line began with a damaged sync, only
            // one whose line the input still holds whole (not the marker among that line's
            // samples).
            const int64_t readTo = q + kLookAheadLines * L();
            const EndCounts end = !confirmed ? EndCounts::Never
                                  : syncAt(q + L(), k) ? EndCounts::WholeLine
                                                       : EndCounts::Always;
            int64_t next = countingSync(q + 1, q + L(), readTo, k, end);
            if (next < 0) next = alignedSync(q, k);
            if (next < 0) {
                next = countingSync(q + L() + 1, q + kReachLines * L() + 1, readTo, k, end);
                // Not whole lines on: a line before it lost bytes. The lines that end at
                // it, back to that one, are whole where a sync, though damaged, lies a
                // line before each.
                if (next >= 0)
                    while (next - L() > q && damagedSyncAt(next - L(), k)) next -= L();
            }
            if (next < 0) next = filledSync(q, k);
            if (next < 0) {  // nothing to go by
                if (!confirmed) return q + 1;
                writeLine(q, k);
                gridLine_ = q;
                return q + L();
            }
            if (next < q + L()) {
                ++linesDropped;  // a line began inside this one: this one lost bytes
            } else if ((next - q) % L() == 0) {
                // Only the syncs between were damaged: each line begins where its sync should.
                for (; q < next; q += L()) writeLine(q, k);
            } else if (lineHeadAt(q + L(), k) || damagedSyncAt(q + L(), k)) {
                // The next line began where it should (its first byte, or its sync with
                // bit errors, lies there) and lost bytes after its head.
                writeLine(q, k);
                ++linesDropped;
            } else {
                // Bytes were lost across the missing sync, most likely this line's last ones
                // with the next line's head: its end cannot be told from the next line's bytes.
                ++linesDropped;
            }
            q = next;
            match(q, k);
        }
    }

    // The first place two to kAlignedReachLines lines on where a line should begin and the
    // pattern of shift k lies, as behind a whole line: the syncs before it were damaged.
    // (Had bytes been lost instead, they would have to be exactly whole lines.)
    int64_t alignedSync(int64_t q, int k) const {
        for (int64_t p = q + 2 * L(); p <= q + kAlignedReachLines * L(); p += L())
            if (patternAt(p) == k) return p;
        return -1;
    }

    // Past a gap the frame count filled (a fade): the first place beyond the near reach, up
    // to the member's, where a line should begin and a sync of shift k, whole or damaged,
    // lies that the next line's sync, whole or damaged, confirms. Far from the last sync, an
    // unconfirmed pattern is no evidence.
    int64_t filledSync(int64_t q, int k) {
        if (m_.filledReachLines <= kAlignedReachLines) return -1;
        window_.ensure(q, static_cast<size_t>(m_.filledReachLines + 1) * L_ + 32);
        for (int64_t p = q + (kAlignedReachLines + 1) * L(); p <= q + m_.filledReachLines * L(); p += L()) {
            if (p >= patternEnd()) return -1;
            if ((patternAt(p) == k || syncAt(p, k)) &&
                (patternAt(p + L()) == k || syncAt(p + L(), k) || (window_.ended() && p + L() >= patternEnd())))
                return p;
        }
        return -1;
    }

    // The first sync of shift k in [from, to) that counts: one that a whole line confirms
    // before one that a short line does (a marker among a short line's samples is followed
    // within a line by the next line's sync).
    int64_t countingSync(int64_t from, int64_t to, int64_t readTo, int k, EndCounts end) const {
        for (bool whole : {true, false})
            for (int64_t s = findSync(from, to, k); s >= 0; s = findSync(s + 1, to, k))
                if (counts(s, k, readTo, whole, end)) return s;
        return -1;
    }

    // A sync found away from where a line should begin counts when another follows it
    // within a line: exactly one line on, damaged or not (`whole`: the line it begins is
    // whole), or sooner (that line is short too); or when the input ends before one could,
    // as `end` allows. This is asked only where the next line's own sync is missing, so the
    // line marker among a line's samples is no sync. `readTo`: the end of what the window holds.
    bool counts(int64_t s, int k, int64_t readTo, bool whole, EndCounts end) const {
        const int64_t e = s + L();
        if (window_.ended() && e >= patternEnd())
            return end == EndCounts::Always || (end == EndCounts::WholeLine && e <= window_.held());
        if (e + 8 > readTo) return false;
        return whole ? damagedSyncAt(e, k) : findSync(s + 1, e + 1, k) >= 0;
    }

    // The line cut at shift k from p begins with the sync's first line byte.
    bool lineHeadAt(int64_t p, int k) const {
        const uint8_t* s = window_.at(p);
        return CutLineByte(s[-1], s[0], k) == static_cast<uint8_t>(head_ >> 56);
    }

    void writeLine(int64_t q, int k) {
        const uint8_t* s = window_.at(q);
        if (k) {
            CutLine(s, k, line_.data(), L_);
            s = line_.data();
        }
        output_.write(s, L_);
        ++linesWritten;
    }

    void match(int64_t q, int k) {
        window_.ensure(q, kLookAheadLines * L_ + 32);
        // Once the input's end is known: the count when a window of three lines, refilled
        // a line at a time, would have met the end.
        const int64_t n = window_.held();
        if (!shortLogged_ && window_.ended() && n >= 3 * L() && q > (n / L() - 2) * L()) logShortRefill();
        ++syncCount;
        if (m_.syncDebugLine && host_.settings().FY3ASM)
            host_.log(platform::Format("File 1  line %05lld  found sync %08X  shift=%d  offset=%lld",
                                       static_cast<long long>(syncCount), (*m_.table)[k], k,
                                       static_cast<long long>(q - prevSync_)));
        prevSync_ = q;
        // Every line begins here, written or dropped: the window stays live.
        host_.setProgress(syncCount);
        host_.pump();
    }

    void logShortRefill() {
        shortLogged_ = true;
        const int64_t n = window_.held();
        if (n < 3 * L()) return;
        host_.log(platform::Format("File 1 line %lld short %lld", static_cast<long long>(syncCount),
                                   static_cast<long long>(n % L())));
    }

    StageHost& host_;
    const LineSyncMember& m_;
    const size_t L_;
    StageFile& output_;
    StreamWindow window_;
    std::vector<uint8_t> line_;
    std::vector<PatternLanes> lanes_;
    uint64_t head_ = 0, headMask_ = 0;  // the sync from the line's first bit, left-aligned
    int64_t prevSync_ = 0;
    int64_t gridLine_ = -1;  // the last line that nothing followed, -1 before the first
    bool shortLogged_ = false;
};

}  // namespace

void AlignLines(StageHost& host, const LineSyncMember& m) {
    const std::string outputPath = StagePath(m.outputFile);
    StageFile input, output;
    OpenStageFiles(host, StagePath(m.inputFile), input, outputPath, output);

    host.log(m.startLine);
    LineSync sync(host, m, input, output);
    sync.run();
    output.close();
    input.close();

    if (sync.linesDropped)
        host.log(platform::Format("Short lines dropped: %lld", static_cast<long long>(sync.linesDropped)));
    host.log(platform::Format("ASM detection done!  %lld lines found.", static_cast<long long>(sync.linesWritten)));
    host.log("");
    host.log(platform::Format(m.endLine, outputPath.c_str()));
    host.log("");
    host.log(kAsterisks54);
    host.log("");
    host.setProgress(0);
    host.setProgressMax(sync.linesWritten);
}

void AlignFy3Lines(StageHost& host, RunValues&) { AlignLines(host, kFy3LineSync); }
void AlignMn2Lines(StageHost& host, RunValues&) { AlignLines(host, kMn2LineSync); }

}  // namespace corvana
