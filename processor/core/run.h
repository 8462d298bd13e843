#pragma once
// The processing run behind the Process button: family recognition, run values, the
// family's chain of stages, deletion of intermediate files.
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <string_view>

namespace corvana {

enum class Family { None, Metop, Fy3, Meteor };

struct FamilyMatch {
    Family family = Family::None;
    int row = -1;  // 0..7 in table order ("MetopA_" .. "MN22_")
};

// First prefix of the table contained anywhere in the path (case-sensitive).
FamilyMatch RecogniseFamily(std::string_view inputPath);

enum class RunEnd {
    Refused,          // no prefix: the refusal line only
    Completed,        // chain and deletion step ran
    ConversionError,  // a stage raised the conversion error: the run ended there
};

// Steps 2 to 4 of a run (the window disables and enables its button around it and
// applies the end rule). A conversion error is shown through the host and ends the run.
RunEnd ProcessingRun(StageHost& host, RunValues& values);

// Stage signature: a stage reads its settings through the host and shares run values.
using Stage = void (*)(StageHost&, RunValues&);

}  // namespace corvana
