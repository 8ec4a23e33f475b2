#include "job/ReportedRun.h"

#include "platform/sys/Error.h"

namespace cd {

CycleResult runReported(UpdateCycle& cycle, RunReporter& reporter, JobHold& hold, CycleInput& input,
                        CycleObserver& observer, UploadScript& upload) {
    CycleResult result;
    try {
        // The settings read again may name another final file: another job.
        hold.take(input.finalFolder(), input.finalName());
        result = cycle.run(input, observer, upload);
    } catch (...) {
        reporter.failed(errorBoxText(currentErrorMessage()));
        throw;
    }
    reporter.ran(result);
    return result;
}

} // namespace cd
