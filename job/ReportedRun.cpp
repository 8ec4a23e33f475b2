#include "job/ReportedRun.h"

#include "platform/sys/Error.h"

namespace cd {

CycleResult runReported(UpdateCycle& cycle, RunReporter& reporter, CycleInput& input,
                        CycleObserver& observer, UploadScript& upload) {
    CycleResult result;
    try {
        result = cycle.run(input, observer, upload);
    } catch (...) {
        reporter.failed(errorBoxText(currentErrorMessage()));
        throw;
    }
    reporter.ran(result);
    return result;
}

} // namespace cd
