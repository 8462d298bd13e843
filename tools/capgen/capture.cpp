/*
 * Turns a capture spec into a byte stream: noise, then the frames with their impairments, then
 * noise. Each payload frame is built into a CADU, damaged, and put through the optional line code
 * into the channel writer, whose bytes are counted on their way to the output. Noise goes straight
 * to the channel writer. The spec is checked before anything is generated.
 */
#include "tools/capgen/capture.h"

#include "tools/capgen/cadu.h"

#include <ctime>
#include <stdexcept>

namespace capgen {

namespace {

// Counts the bytes that reach the output.
class CountingOutput : public ByteOutput {
public:
    explicit CountingOutput(ByteOutput& out) : out_(out) {}
    void write(const uint8_t* data, size_t n) override {
        bytes += n;
        out_.write(data, n);
    }
    void flush() override { out_.flush(); }
    uint64_t bytes = 0;

private:
    ByteOutput& out_;
};

void PutNoise(BitSink& sink, Rng& rng, uint64_t bytes) {
    uint8_t block[4096];
    while (bytes) {
        const size_t n = bytes < sizeof block ? static_cast<size_t>(bytes) : sizeof block;
        rng.fill(block, n);
        sink.putBytes(block, n);
        bytes -= n;
    }
}

}  // namespace

void CheckCaptureSpec(const CaptureSpec& spec) {
    const PayloadRow* row = FindPayload(spec.payload);
    if (!row) throw std::invalid_argument("unknown payload '" + spec.payload + "'");
    for (const CaptureSpec::SyncBitError& e : spec.lineSyncErrors)
        if (e.bit < 0 || e.bit >= row->lineSyncBits)
            throw std::invalid_argument("payload '" + spec.payload + "' has no line sync bit " + std::to_string(e.bit));
}

uint64_t LineSyncErrorBits(const std::vector<CaptureSpec::SyncBitError>& errors, uint64_t line) {
    uint64_t bits = 0;
    // Bit 0 lands in bit 63 and bit 59 in bit 4. The XOR means that an error listed twice cancels
    // itself.
    for (const CaptureSpec::SyncBitError& e : errors)
        if (e.line == line) bits ^= uint64_t{1} << (63 - e.bit);
    return bits;
}

void InvertBits(uint8_t* p, uint64_t bits) {
    for (int k = 0; k < 8; ++k) p[k] ^= static_cast<uint8_t>(bits >> (56 - 8 * k));
}

std::string CaptureFileName(const CaptureSpec& spec) {
    std::string stamp = spec.stamp;
    if (stamp.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
        stamp = text;
    }
    return spec.prefix + stamp + ".bin";
}

std::string WriteCaptureFile(const CaptureSpec& spec, const std::string& dir) {
    // The path is built once and returned as it is, since an empty stamp would give another name a
    // second later.
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + CaptureFileName(spec);
    FileOutput out(path);
    if (!out.isOpen()) return {};
    GenerateCapture(spec, out);
    return out.close() ? path : std::string();
}

CaptureSummary GenerateCapture(const CaptureSpec& spec, ByteOutput& out) {
    CheckCaptureSpec(spec);
    std::unique_ptr<PayloadSource> payload = FindPayload(spec.payload)->make(spec);

    // Separate streams, so that changing one impairment leaves the others' draws alone.
    Rng noise(spec.seed);
    Rng errors(spec.seed ^ 0x5EED0000E1u);
    Rng marker(spec.seed ^ 0x5EED00A5Au);

    // The order of these objects matters: each refers to the one before it, and on destruction the
    // channel writer still drains into the counter.
    CountingOutput counted(out);
    ChannelWriter channel(counted);
    channel.setInverted(spec.inverted);
    std::unique_ptr<BitSink> coded = spec.lineCode ? spec.lineCode(channel) : nullptr;
    BitSink& sink = coded ? *coded : static_cast<BitSink&>(channel);

    PutNoise(channel, noise, spec.noiseBefore);
    for (uint32_t left = spec.leadBits; left;) {
        // Takes 32 bits at a time and then the rest, so 40 lead bits are put as 32 and 8.
        const int n = left < 32 ? static_cast<int>(left) : 32;
        channel.putBits(static_cast<uint32_t>(noise.next()), n);
        left -= static_cast<uint32_t>(n);
    }

    const CaduOptions options{payload->kind() == FrameKind::Vcdu, spec.randomise};
    CaptureSummary summary;
    uint8_t frame[kFrameSize];
    Cadu cadu;
    bool inverted = spec.inverted;
    for (uint64_t i = 0; i < spec.cadus; ++i) {
        // Runs for dropped CADUs as well, so their content is missing from the stream instead of
        // moving into the next CADU sent.
        payload->next(frame);
        if (IsDroppedCadu(spec, i)) {
            ++summary.caduDropped;
            continue;
        }
        if (static_cast<int64_t>(i) == spec.flipAt) {
            inverted = !inverted;
            channel.setInverted(inverted);
        }
        BuildCadu(frame, options, cadu);
        if (options.reedSolomon) {
            for (int lane = 0; lane < static_cast<int>(kInterleave); ++lane)
                CorruptCodeword(cadu, lane, spec.errors, errors);
            if (IsBadCadu(spec, i)) {
                // Adds 40 errors to those already made. Even if 16 earlier positions coincide, at
                // least 24 symbols stay wrong, more than the 16 the code corrects. The lane
                // follows the index: with badEvery 3, CADUs 2, 5 and 8 are hit in lanes 2, 1 and
                // 0.
                CorruptCodeword(cadu, static_cast<int>(i % kInterleave), 40, errors);
                ++summary.caduBad;
            }
        }
        // Tests the number sent, not the index, so the first marker in the stream stays whole even
        // when CADU 0 is dropped.
        if (summary.caduSent > 0) CorruptMarker(cadu, spec.markerErrors, marker);
        // All damage is done by now, so both copies are alike; each counts as sent.
        for (int n = IsRepeatedCadu(spec, i) ? 2 : 1; n > 0; --n) {
            sink.putBytes(cadu.data(), cadu.size());
            ++summary.caduSent;
        }
    }
    PutNoise(channel, noise, spec.noiseAfter);
    channel.finish(static_cast<uint8_t>(noise.next()));
    // Read only after finish, because bytes still held in the channel writer have not reached the
    // counter.
    summary.bytes = counted.bytes;
    return summary;
}

}  // namespace capgen
