#include "processor/core/reed_solomon_fast.h"

namespace corvana {

const char* RsPathName(RsPath path) {
    switch (path) {
    case RsPath::Scalar: return "scalar";
    case RsPath::Portable: return "portable";
    case RsPath::Avx2Gfni: return "avx2-gfni";
    case RsPath::Avx512Gfni: return "avx512-gfni";
    }
    return "?";
}

bool ReedSolomonDecoder::PathAvailable(RsPath path) { return path == RsPath::Scalar; }

RsPath ReedSolomonDecoder::BestPath() { return RsPath::Scalar; }

bool ReedSolomonDecoder::SelectPath(RsPath path) {
    if (!PathAvailable(path)) return false;
    Path = path;
    return true;
}

void ReedSolomonDecoder::BuildFastTables() {}

uint32_t ReedSolomonDecoder::DecodeInterleavedFast(uint8_t* block) {
    return DecodeInterleavedScalar(block);
}

}  // namespace corvana
