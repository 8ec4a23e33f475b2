#pragma once

#include "cycle/UpdateCycle.h"
#include "reporting/RunReporter.h"

namespace cd {

// One run of `cycle` told to `reporter`: its result, or its failure as the error box shows it
// (errorBoxText), which then goes on to the caller. Both front ends run their cycle so.
CycleResult runReported(UpdateCycle& cycle, RunReporter& reporter, CycleInput& input,
                        CycleObserver& observer, UploadScript& upload);

} // namespace cd
