#pragma once
// RS(255,223) decoder of the CCSDS telemetry channel code (dual-basis symbols, interleaved
// codewords), general for symbol sizes up to 8 bits. Only the sync-marker search uses it.
#include <array>
#include <cstdint>
#include <memory>

namespace corvana {

struct RsFastTables;
struct RsLaneFix;

// How DecodeInterleaved decodes. Every path gives the same results, bytes and error
// locations; Scalar is the reference, the others skip clean lanes cheaply and correct
// without gathering lanes.
enum class RsPath {
    Scalar,      // the reference decoder, lane by lane
    Portable,    // plain C++: syndromes through per-root product tables, degree-bounded correction
    Avx2Gfni,    // 256-bit GFNI products throughout
    Avx512Gfni,  // 512-bit GFNI products (syndromes, Chien search), 256-bit elsewhere
};

const char* RsPathName(RsPath path);

class ReedSolomonDecoder {
public:
    static constexpr int32_t kMaxRoots = 32;

    ReedSolomonDecoder();
    ~ReedSolomonDecoder();
    ReedSolomonDecoder(const ReedSolomonDecoder&) = delete;
    ReedSolomonDecoder& operator=(const ReedSolomonDecoder&) = delete;

    // Sets the code and builds the field tables and the generator; refusals are silent.
    // Beyond the range checks it refuses more than kMaxRoots check symbols and a root step
    // without an inverse modulo n; a polynomial that is not primitive leaves no field.
    void Init(int32_t symbolBits, int32_t fieldPolynomial, int32_t firstRoot, int32_t rootStep,
              int32_t rootCount, int32_t padLength, int32_t interleaveDepth);

    // One codeword of n - PadLength conventional symbols, corrected in place.
    // -1 uncorrectable (unchanged), 0 clean, k >= 1 symbols located and corrected; whatever
    // it calls clean or corrected is a codeword. -1 also while there is no field.
    int32_t Decode(uint8_t* codeword);

    // InterleaveDepth codewords interleaved symbol by symbol, each byte a dual-basis
    // symbol with its bit order reversed. Low 16 bits: codewords corrected; 0x10000: at
    // least one codeword could not be corrected.
    uint32_t DecodeInterleaved(uint8_t* block);

    int32_t ReduceModulo(int32_t x) const;
    uint8_t ReverseBits(uint8_t value) const;

    // The path DecodeInterleaved takes; the best one this CPU runs is chosen at construction.
    // Selecting a path the CPU lacks changes nothing and returns false.
    static bool PathAvailable(RsPath path);
    static RsPath BestPath();
    bool SelectPath(RsPath path);
    RsPath ActivePath() const { return Path; }

    // Read-only views for tests; the GF tables are null until an Init succeeds.
    int32_t symbolBits() const { return SymbolBits; }
    int32_t codewordLength() const { return CodewordLength; }
    const uint8_t* expTable() const { return ExpTable.get(); }
    const uint8_t* logTable() const { return LogTable.get(); }
    const uint8_t* generatorPoly() const { return GeneratorPoly.get(); }
    int32_t rootCount() const { return RootCount; }
    int32_t firstRoot() const { return FirstRoot; }
    int32_t rootStep() const { return RootStep; }
    int32_t rootStepInverse() const { return RootStepInverse; }
    int32_t padLength() const { return PadLength; }
    const int32_t* errorLocations() const { return ErrorLocations.data(); }
    int32_t interleaveDepth() const { return InterleaveDepth; }
    const uint8_t* toDualTable() const { return ToDualTable.data(); }
    const uint8_t* fromDualTable() const { return FromDualTable.data(); }

private:
    // Syndromes of one codeword in conventional form; false when all are zero.
    bool ComputeSyndromes(const uint8_t* codeword, uint8_t* syndromes) const;
    // Decode from the syndromes on: locate, evaluate, correct.
    int32_t CorrectFromSyndromes(uint8_t* codeword, const uint8_t* syndromes);
    // Reference DecodeInterleaved: every lane through Decode.
    uint32_t DecodeInterleavedScalar(uint8_t* block);
    // DecodeInterleaved with the syndromes of all lanes found first.
    uint32_t DecodeInterleavedFast(uint8_t* block);
    // The correction of the portable path, from conventional syndromes.
    void CorrectPortable(const uint8_t* syndromes, RsLaneFix& fix) const;
    void BuildFastTables();
    // Lane rules of DecodeInterleaved for one decoded lane.
    void StoreLane(uint8_t* block, int32_t lane, int32_t decodeResult, uint32_t& result) const;
    // The same for a lane the fast paths decoded, its corrections applied in place.
    void ApplyLane(uint8_t* block, int32_t lane, const RsLaneFix& fix, uint32_t& result);

    int32_t SymbolBits = 0;
    int32_t CodewordLength = 0;
    std::unique_ptr<uint8_t[]> ExpTable;
    std::unique_ptr<uint8_t[]> LogTable;
    std::unique_ptr<uint8_t[]> GeneratorPoly;
    int32_t RootCount = 0;
    int32_t FirstRoot = 0;
    int32_t RootStep = 0;
    int32_t RootStepInverse = 0;
    int32_t PadLength = 0;
    std::array<int32_t, kMaxRoots> ErrorLocations{};
    int32_t InterleaveDepth = 1;
    std::array<uint8_t, 256> ToDualTable{};
    std::array<uint8_t, 256> FromDualTable{};
    std::array<uint8_t, 256> LaneBuffer{};

    RsPath Path = RsPath::Scalar;
    std::unique_ptr<RsFastTables> Fast;  // built by a successful Init of a code the fast paths take
};

// Bit k of the result is bit 7 - k of the argument.
uint8_t ReverseByte(uint8_t value);

// The one instance, alive for the whole program.
extern ReedSolomonDecoder RsDecoder;

}  // namespace corvana
