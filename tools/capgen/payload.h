#pragma once
// What the frames carry. A payload hands out one frame after the other: 892-byte transfer
// frames that get the Reed-Solomon code, or 1020-byte raw frames sent without it. The
// satellite payloads (MetOp packets, FY-3 and Meteor-M instrument lines) are rows of the
// table in payload.cpp.
#include "tools/capgen/random.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capgen {

enum class FrameKind { Vcdu, Raw };

struct CaptureSpec;

class PayloadSource {
public:
    virtual ~PayloadSource() = default;
    virtual FrameKind kind() const = 0;
    // The next frame: 892 bytes for FrameKind::Vcdu, 1020 for FrameKind::Raw.
    virtual void next(uint8_t* frame) = 0;
};

struct PayloadRow {
    const char* name;
    const char* help;
    std::unique_ptr<PayloadSource> (*make)(const CaptureSpec& spec);
    int lineSyncBits = 0;  // bits of the instrument line's sync, 0: no lines
};

const std::vector<PayloadRow>& Payloads();
const PayloadRow* FindPayload(const std::string& name);

// Transfer-frame primary header: version 1, spacecraft id, VCID, 24-bit frame count,
// signalling field 0.
void WriteVcduHeader(uint8_t* vcdu, uint8_t spacecraftId, uint8_t vcid, uint32_t frameCount);

// The pattern of the counting payload, so tests can check a frame without generating it:
// data-zone byte k (k = 0 .. 885, after the 6-byte header) of frame n.
inline uint8_t CountingByte(uint32_t frameCount, size_t k) {
    return static_cast<uint8_t>(frameCount * 7 + k);
}

}  // namespace capgen
