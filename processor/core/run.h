#pragma once
// The processing run behind the Process button: family recognition, run values, the
// family's chain of stages, deletion of intermediate files.
#include "processor/core/run_values.h"
#include "processor/core/stage_host.h"

#include <string_view>
#include <vector>

namespace corvana {

enum class Family { None, Metop, Fy3, Meteor };

struct FamilyMatch {
    Family family = Family::None;
    int row = -1;  // 0..7 in table order ("MetopA_" .. "MN22_")
};

// First prefix of the table contained anywhere in the path (case-sensitive).
FamilyMatch RecogniseFamily(std::string_view inputPath);

enum class RunEnd {
    Refused,          // no prefix, the input is one of the run's own files, or another run
                      // holds the folder: one line only
    Completed,        // chain and deletion step ran
    ConversionError,  // a stage raised the conversion error: the run ended there
    WriteError,       // a write or close of an output failed: the run ended there
    ReadError,        // a read of an input failed: the run ended there
    OpenError,        // a stage could not open its input or output: the run ended there
    Stopped,          // asked to stop: the run ended at the next record of its stage
};

// Stage signature: a stage reads its settings through the host and shares run values.
using Stage = void (*)(StageHost&, RunValues&);

// The stages of each family's chain, in call order. The last stage of `metop` and `fy3`,
// and `meteorWriter`, write the product.
struct Chains {
    std::vector<Stage> metop;
    std::vector<Stage> fy3;
    Stage manchester = nullptr;      // Meteor-M, when Manchester_box is checked
    std::vector<Stage> meteor;       // Meteor-M, after the optional Manchester step
    Stage meteorWriter = nullptr;    // Meteor-M, after DatHeaderPending is set
};

// The chains of the program.
const Chains& DefaultChains();

// Steps 2 to 4 of a run (the window disables and enables its button around it and
// applies the end rule). A conversion error or a failed write is shown through the host
// and ends the run, as do a file a stage cannot open and a stop request; none of them
// leads to the deletion step, and a product begun by the stage that ended is removed.
// The run holds its folder locked from before its first stage to its end; a folder
// another run holds is refused.
RunEnd ProcessingRun(StageHost& host, RunValues& values, const Chains& chains = DefaultChains());

}  // namespace corvana
