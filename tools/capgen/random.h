#pragma once
// Deterministic pseudo-random numbers (xoshiro256**, seeded by splitmix64): the same seed
// gives the same capture on every machine and compiler, unlike the std distributions.
#include <cstddef>
#include <cstdint>

namespace capgen {

class Rng {
public:
    explicit Rng(uint64_t seed) {
        for (uint64_t& word : s_) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    uint64_t next() {
        const uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // Uniform in 0 .. bound-1 (bound > 0); the tiny modulo bias does not matter here.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>((next() >> 32) % bound); }

    void fill(uint8_t* data, size_t n) {
        while (n >= 8) {
            uint64_t v = next();
            for (int k = 0; k < 8; ++k, v >>= 8) *data++ = static_cast<uint8_t>(v);
            n -= 8;
        }
        if (n) {
            uint64_t v = next();
            while (n--) {
                *data++ = static_cast<uint8_t>(v);
                v >>= 8;
            }
        }
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t s_[4];
};

}  // namespace capgen
