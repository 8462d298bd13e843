#include "processor/core/line_sync.h"

#include "platform/convert.h"
#include "processor/core/stage_file.h"

#include <cstring>
#include <vector>

namespace corvana {

const LineSyncMember kFy3LineSync = {
    "mpdu_x.mpd", "FY3x_.fy3", 26050, &Fy3SyncTable,
    "Starting inner FY3x ASM detection...",
    "File '%s' Inner ASM aligned, 26050 byte lines ", true};

const LineSyncMember kMn2LineSync = {
    "MSU-MR.dmx", "MN2_.mnx", 11850, &Mn2SyncTable,
    "Starting inner Metop MN2 ASM detection...",
    "File '%s' Inner ASM aligned, 11850 byte lines ", false};

void AlignLines(StageHost& host, const LineSyncMember& m) {
    const std::string outputPath = StagePath(m.outputFile);
    StageFile input, output;
    if (!OpenStageFiles(host, StagePath(m.inputFile), input, outputPath, output)) return;

    const size_t L = m.lineLength;
    const SyncTable& table = *m.table;
    std::vector<uint8_t> window(3 * L), line(L);

    // `valid` counts the window bytes that hold input; the rest are zero. A step needs the
    // byte at p: when it lies past the input, every complete line has been written.
    size_t valid = input.read(window.data(), 3 * L);
    bool ended = valid < 3 * L;
    std::memset(window.data() + valid, 0, 3 * L - valid);
    size_t p = 0, i = 0;
    bool inSync = false;
    int k = 0;
    int64_t syncCount = 0, linesWritten = 0, streamPos = 0, prevSyncPos = 0;
    host.log(m.startLine);

    for (;;) {
        if (p > L) {
            std::memmove(window.data(), window.data() + L, 2 * L);
            p -= L;
            valid -= L;
            if (!ended) {
                // A read error ends the input like its end does.
                const size_t c = input.read(window.data() + 2 * L, L);
                valid = 2 * L + c;
                if (c < L) {
                    ended = true;
                    host.log(platform::Format("File 1 line %lld short %zu",
                                              static_cast<long long>(syncCount), c));
                }
            }
            std::memset(window.data() + valid, 0, 3 * L - valid);
        }
        if (p >= valid) break;

        if (!inSync) {
            const uint32_t v = (uint32_t{window[p]} << 16) | (uint32_t{window[p + 1]} << 8) |
                               window[p + 2];
            int match = -1;
            for (int e = 0; e < 8; ++e)
                if (v == table[e]) {
                    match = e;
                    break;
                }
            if (match >= 0) {
                k = match;
                ++syncCount;
                if (m.syncDebugLine && host.settings().FY3ASM)
                    host.log(platform::Format(
                        "File 1  line %05lld  found sync %08X  shift=%d  offset=%lld",
                        static_cast<long long>(syncCount), v, k,
                        static_cast<long long>(streamPos - prevSyncPos)));
                prevSyncPos = streamPos;
                inSync = true;
            } else {
                ++p;
                ++streamPos;
            }
        } else {
            // Before the first input byte there are only zero bits.
            const uint8_t before = p > 0 ? window[p - 1] : 0;
            line[i] = CutLineByte(before, window[p], k);
            ++p;
            ++streamPos;
            if (++i == L) {
                output.write(line.data(), L);
                ++linesWritten;
                i = 0;
                inSync = false;
            }
        }
        host.setProgress(syncCount);
        host.pump();
    }
    output.close();
    input.close();

    host.log(platform::Format("ASM detection done!  %lld lines found.",
                              static_cast<long long>(linesWritten)));
    host.log("");
    host.log(platform::Format(m.endLine, outputPath.c_str()));
    host.log("");
    host.log(kAsterisks54);
    host.log("");
    host.setProgress(0);
    host.setProgressMax(linesWritten);
}

void AlignFy3Lines(StageHost& host, RunValues&) { AlignLines(host, kFy3LineSync); }
void AlignMn2Lines(StageHost& host, RunValues&) { AlignLines(host, kMn2LineSync); }

}  // namespace corvana
