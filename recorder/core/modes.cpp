/*
 * Holds the constant table of receiver modes and the lookup from a command-line word to a row. The
 * row index is the mode's identity: SendDecoderCommand takes it to pick the command byte, so a
 * word found here leads straight to its row's settings.
 */
#include "recorder/core/modes.h"

namespace fennick {

namespace {
constexpr int32_t KiB = 1024;
// The largest row, 2 * MiB, is 2097152 bytes and fills a receive buffer of kBufferSize exactly; a
// bigger read size would not fit.
constexpr int32_t MiB = 1024 * KiB;
// Goes with command 0x00, which is still sent to the receiver like the other commands.
constexpr const char* kNone = "No external decoder";
constexpr const char* kFy3 = "FY3x decoder ON";
constexpr const char* kManchester = "Manchester decoder ON";
constexpr const char* kFailed = "Config decoders failed !";
constexpr const char* kFy3Failed = "Config decoders FY3x failed !";
}  // namespace

// List texts, keywords and prefixes are independent strings on purpose: the NOAA and
// Meteor prefixes are not derived from their keywords.
const std::array<SatelliteMode, kModeCount> kModes = {{
    {"Metop-A", "MetopA", "MetopA_", 1 * MiB, 10000, 0x00, kNone, kFailed},
    {"Metop-B", "MetopB", "MetopB_", 1 * MiB, 10000, 0x00, kNone, kFailed},
    {"FY3A", "FY3A", "FY3A_", 1 * MiB, 10000, 0x02, kFy3, kFy3Failed},
    {"FY3B", "FY3B", "FY3B_", 1 * MiB, 10000, 0x02, kFy3, kFy3Failed},
    {"FY3C", "FY3C", "FY3C_", 1 * MiB, 10000, 0x02, kFy3, kFy3Failed},
    {"LRIT", "LRIT", "LRIT_", 20 * KiB, 5000, 0x00, kNone, kFailed},
    {"NOAA-15", "NOAA15", "N15_", 40 * KiB, 5000, 0x01, kManchester, kFailed},
    {"NOAA-16", "NOAA16", "N16_", 40 * KiB, 5000, 0x01, kManchester, kFailed},
    {"NOAA-18", "NOAA18", "N18_", 40 * KiB, 5000, 0x01, kManchester, kFailed},
    {"NOAA-19", "NOAA19", "N19_", 40 * KiB, 5000, 0x01, kManchester, kFailed},
    {"Meteor-MN1", "MetMN1", "MN1_", 40 * KiB, 5000, 0x01, kManchester, kFailed},
    {"Meteor-MN2", "MetMN2", "MN2_", 40 * KiB, 5000, 0x01, kManchester, kFailed},
    {"FY1D", "FY1D", "FY1D_", 100 * KiB, 8000, 0x01, kManchester, kFailed},
    {"MidRate", "MidRate", "MidRate_", 100 * KiB, 8000, 0x00, kNone, kFailed},
    {"MaxRate", "MaxRate", "MaxRate_", 2 * MiB, 20000, 0x00, kNone, kFailed},
}};

int FindModeByKeyword(std::string_view word) {
    // Compares contents, not pointers: "NOAA15" gives 6, while the list text "NOAA-15" gives -1.
    for (int k = 0; k < kModeCount; ++k)
        if (word == kModes[k].keyword) return k;
    return -1;
}

}  // namespace fennick
