#pragma once
// A whole capture as the recorder would have written it: noise, then the pass's CADUs with
// their impairments, then noise again.
#include "tools/capgen/bit_sink.h"
#include "tools/capgen/payload.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capgen {

struct CaptureSpec {
    // Name of the file: prefix + date stamp + ".bin", as the recorder names its captures.
    std::string prefix = "MetopA_";
    std::string stamp;              // "yyyy-mm-dd_hhnnss"; empty: the local time now
    uint64_t seed = 1;

    // Payload and coding.
    std::string payload = "vcdu";
    uint8_t spacecraftId = 11;
    uint8_t vcid = 9;
    bool randomise = false;

    // Length: CADUs sent (dropped ones included).
    uint64_t cadus = 1000;

    // Impairments.
    uint64_t noiseBefore = 0;       // random bytes before the first CADU
    uint32_t leadBits = 0;          // further random bits: the CADUs start at any bit offset
    uint64_t noiseAfter = 0;        // random bytes after the last CADU
    bool inverted = false;          // polarity inverted from the start
    int64_t flipAt = -1;            // polarity flips before this CADU (index), -1 never
    int errors = 0;                 // symbol errors in every codeword (16 or less correct)
    uint64_t badEvery = 0;          // every n-th CADU has one codeword beyond repair
    uint64_t dropEvery = 0;         // every n-th CADU is not sent
    std::vector<uint64_t> dropCadus; // and these CADUs (indices) are not sent either
    std::vector<uint64_t> repeatCadus; // these CADUs are sent twice in a row, alike
    int markerErrors = 0;           // bit errors in every marker after the first

    // Meteor-M: bits of the MSU-MR stream before its first line (-1: 8 to 64, by the seed),
    // which sets where frame boundaries fall in the lines; every n-th line (0: none) carries
    // the line marker among its samples (MsuMrSample).
    int64_t msuMrLeadBits = -1;
    uint32_t msuMrMarkerEvery = 0;
    // FY-3: bits of the instrument stream before its first frame sync (-1: 8 to 64, by the
    // seed), which sets the bit offset of the lines in the stream.
    int64_t fy3LeadBits = -1;

    // FY-3 and Meteor-M: bits of line syncs sent inverted, as a bit error would leave them.
    // Bit 0 is the sync's first as sent (FY-3: 0..59, Meteor-M: 0..31); lines count from 0.
    struct SyncBitError {
        uint64_t line;
        int bit;
    };
    std::vector<SyncBitError> lineSyncErrors;

    // Line code between the frames and the channel (Meteor-M's Manchester), or empty. It
    // passes every bit on to the channel at once; noise does not go through it.
    std::function<std::unique_ptr<BitSink>(BitSink& channel)> lineCode;
};

struct CaptureSummary {
    uint64_t caduSent = 0;          // CADUs in the stream
    uint64_t caduDropped = 0;
    uint64_t caduBad = 0;           // CADUs with an uncorrectable codeword
    uint64_t bytes = 0;             // length of the capture
};

// Throws std::invalid_argument for what GenerateCapture cannot make: an unknown payload, a
// line sync error on a bit that the payload's line sync does not have.
void CheckCaptureSpec(const CaptureSpec& spec);

// The bits of line `line`'s sync that `errors` invert, the sync's first in bit 63.
uint64_t LineSyncErrorBits(const std::vector<CaptureSpec::SyncBitError>& errors, uint64_t line);
// XORs `bits` into the eight bytes at `p`, bit 63 into the first byte's top bit.
void InvertBits(uint8_t* p, uint64_t bits);

// "prefix" + stamp + ".bin"; an empty stamp is the local time now.
std::string CaptureFileName(const CaptureSpec& spec);

// Writes the capture into out. Throws std::invalid_argument as CheckCaptureSpec does.
CaptureSummary GenerateCapture(const CaptureSpec& spec, ByteOutput& out);

// Generates the capture into dir, under the recorder's name for it. Returns the path, or
// an empty text when the file could not be written.
std::string WriteCaptureFile(const CaptureSpec& spec, const std::string& dir);

// Index of the CADU that carries an uncorrectable codeword / that is dropped, as set by the options.
inline bool IsBadCadu(const CaptureSpec& s, uint64_t i) { return s.badEvery && (i + 1) % s.badEvery == 0; }
inline bool IsDroppedCadu(const CaptureSpec& s, uint64_t i) {
    return (s.dropEvery && (i + 1) % s.dropEvery == 0) ||
           std::find(s.dropCadus.begin(), s.dropCadus.end(), i) != s.dropCadus.end();
}
inline bool IsRepeatedCadu(const CaptureSpec& s, uint64_t i) {
    return std::find(s.repeatCadus.begin(), s.repeatCadus.end(), i) != s.repeatCadus.end();
}

}  // namespace capgen
