#pragma once
// Values a processing run sets for later stages; they live as long as the program.
#include <cstdint>

namespace corvana {

struct RunValues {
    bool MetopFamilyRun = true;
    bool MetopARun = false;
    bool MetopBRun = false;
    bool MetopCRun = false;
    uint8_t Fy3Index = 0;            // 0 FY-3A, 1 FY-3B, 2 FY-3C
    bool MeteorRun = false;
    bool MeteorN22 = false;
    bool ManchesterUsed = false;
    bool DatHeaderPending = false;
    int32_t ProductRecordCount = 0;  // never reset: the count of the last writer that completed
    int64_t InputFileSize = 0;       // 64-bit: captures pass 2 GiB
};

}  // namespace corvana
