#pragma once

#include "cycle/UpdateCycle.h"
#include "files/JobLock.h"
#include "reporting/RunReporter.h"

namespace cd {

// One run of `cycle` told to `reporter`: its result, or its failure as the error box shows it
// (errorBoxText), which then goes on to the caller. The job (the final file the input names
// now) is taken first, so a job another process holds fails the run as any failure does. Both
// front ends run their cycle so.
CycleResult runReported(UpdateCycle& cycle, RunReporter& reporter, JobHold& hold, CycleInput& input,
                        CycleObserver& observer, UploadScript& upload);
// Its part that works on files, without the reporter: the job taken, the cycle run. For a front
// end that runs it away from its loop, telling the reporter on the loop before
// (RunReporter::cycleStarted) and after (ran, or failed with the exception).
// What follows a run that did not fail, once it has been told: the final file offered to the
// built-in uploads.
void offerUploads(RunReporter& reporter, const CycleResult& result, const CycleInput& input);
CycleResult runHeld(UpdateCycle& cycle, JobHold& hold, CycleInput& input, CycleObserver& observer,
                    UploadScript& upload);

} // namespace cd
