#pragma once
// The CCSDS pseudo-random sequence as de-randomisation XORs it onto a cut-out CADU: four
// zero bytes for the marker, which is never randomised, then bytes 0..1019 of the sequence.
#include <array>
#include <cstdint>

namespace corvana {

// Bits s_k with s_0..s_7 = 1 and s_(k+8) = s_(k+7) ^ s_(k+5) ^ s_(k+3) ^ s_k, eight to a
// byte, earliest bit in the most significant position.
constexpr std::array<uint8_t, 1024> MakePnTable() {
    std::array<uint8_t, 1024> table{};
    unsigned state = 0xFF;  // s_k in bit 7 .. s_(k+7) in bit 0
    for (int j = 4; j < 1024; ++j) {
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned feedback = ((state >> 7) ^ (state >> 4) ^ (state >> 2) ^ state) & 1u;
            byte = (byte << 1) | (state >> 7);
            state = ((state << 1) | feedback) & 0xFFu;
        }
        table[j] = static_cast<uint8_t>(byte);
    }
    return table;
}

inline constexpr std::array<uint8_t, 1024> PnTable = MakePnTable();

}  // namespace corvana
