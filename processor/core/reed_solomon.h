#pragma once
// RS(255,223) decoder of the CCSDS telemetry channel code (dual-basis symbols, interleaved
// codewords), general for symbol sizes up to 8 bits. Only the sync-marker search uses it.
#include <cstdint>

namespace corvana {

class ReedSolomonDecoder {
public:
    ReedSolomonDecoder();
    ~ReedSolomonDecoder();
    ReedSolomonDecoder(const ReedSolomonDecoder&) = delete;
    ReedSolomonDecoder& operator=(const ReedSolomonDecoder&) = delete;

    // Sets the code and builds the field tables and the generator; refusals are silent.
    void Init(int32_t symbolBits, int32_t fieldPolynomial, int32_t firstRoot, int32_t rootStep,
              int32_t rootCount, int32_t padLength, int32_t interleaveDepth);

    // One codeword of n - PadLength conventional symbols, corrected in place.
    // -1 uncorrectable (unchanged), 0 clean, k >= 1 symbols located and corrected.
    int32_t Decode(uint8_t* codeword);

    // InterleaveDepth codewords interleaved symbol by symbol, each byte a dual-basis
    // symbol with its bit order reversed. Low 16 bits: codewords corrected; 0x10000: at
    // least one codeword could not be corrected.
    uint32_t DecodeInterleaved(uint8_t* block);

    int32_t ReduceModulo(int32_t x) const;
    uint8_t ReverseBits(uint8_t value) const;

    // (the implementation adds its fields and the read-only accessors tests need)
};

// Bit k of the result is bit 7 - k of the argument.
uint8_t ReverseByte(uint8_t value);

// The one instance, alive for the whole program.
extern ReedSolomonDecoder RsDecoder;

}  // namespace corvana
