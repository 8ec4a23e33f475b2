#include "job/ReportedRun.h"

#include "files/FileNames.h"
#include "platform/sys/Error.h"

namespace cd {

CycleResult runReported(UpdateCycle& cycle, RunReporter& reporter, JobHold& hold, CycleInput& input,
                        CycleObserver& observer, UploadScript& upload) {
    CycleResult result;
    (void)reporter.cycleStarted();
    try {
        result = runHeld(cycle, hold, input, observer, upload);
    } catch (...) {
        reporter.failed(errorBoxText(currentErrorMessage()));
        throw;
    }
    reporter.ran(result);
    offerUploads(reporter, result, input);
    return result;
}

void offerUploads(RunReporter& reporter, const CycleResult& result, const CycleInput& input) {
    // The built-in uploads take the final file off the cycle. A run that skipped offers the
    // file there is, so an image a destination has not received goes out (after a restart
    // too) without publishing again; unchanged, it costs a stat.
    Uploader& uploads = reporter.uploader();
    if (uploads.destinationCount() > 0) {
        if (result.published)
            uploads.offer(result.finalPath);
        else if (!uploads.lastPath().empty())
            uploads.offer(uploads.lastPath());
        else
            uploads.offer(finalFilePath(input.finalFolder(), input.finalName()));
    }
    // The dated copies' archives and the day's videos wait while the live image is being sent.
    reporter.setLiveBusy(uploads.anyInFlight());
}

CycleResult runHeld(UpdateCycle& cycle, JobHold& hold, CycleInput& input, CycleObserver& observer,
                    UploadScript& upload) {
    // The settings read again may name another final file: another job.
    hold.take(input.finalFolder(), input.finalName());
    return cycle.run(input, observer, upload);
}

} // namespace cd
