#pragma once

#include "platform/sys/OffLoop.h"
#include "platform/sys/VirtualEventLoop.h"
#include "reporting/RunReporter.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"
#include "support/UploadWorkers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace cd::test {

// A reporter whose one destination's uploads the test ends at once (fake workers), with the
// public check at `checkUrl` fetched by `fetch` on the test's thread, in virtual time;
// `journalText`: what the journal held before it began.
struct CheckedReporter {
    struct Alerts final : AlertCommand {
        void start(const std::string&, const Alert& alert) override { told.push_back(alert); }
        std::vector<Alert> told;
    };

    TempDir dir;
    VirtualEventLoop loop;
    Workers workers;
    Alerts alerts;
    std::unique_ptr<RunReporter> reporter;

    CheckedReporter(const std::string& checkUrl, std::int64_t staleMinutes,
                    RunReporter::VisitorFetch fetch, const std::string& journalText = "") {
        if (!journalText.empty()) writeFile(dir.file("CorDravel.log"), journalText);
        reporter = std::make_unique<RunReporter>(dir.file("CorDravel.log"), loop, loop);
        reporter->setAlertCommand(&alerts);
        AdvancedSettings a;
        a.alarmCommand = "/etc/cam/allarme";
        a.staleAfterSeconds = staleMinutes * 60;
        a.checkUrl = checkUrl;
        a.destinations[0].url = "file://" + dir.file("pub") + "/";
        reporter->configure(a);
        reporter->setUploadWorkers(workers.factory(), 1);
        reporter->setPublicCheck(std::make_unique<InlineOffLoop>(), std::move(fetch));
    }
    // The final image with these bytes offered and its upload ended, sent.
    void upload(const std::string& bytes) {
        writeFile(dir.file("cam.jpg.new"), bytes);
        ASSERT_EQ(std::rename(dir.file("cam.jpg.new").c_str(), dir.file("cam.jpg").c_str()), 0);
        reporter->uploader().offer(dir.file("cam.jpg"));
        workers.end();
    }
    void advanceMinutes(double minutes) {
        loop.advance(static_cast<std::int64_t>(minutes * 60'000));
    }
    std::vector<ParsedLine> lines(const std::vector<std::string>& only) const {
        std::vector<ParsedLine> out;
        for (ParsedLine& l : journalEvents(dir.file("CorDravel.log")))
            if (std::find(only.begin(), only.end(), l.event) != only.end())
                out.push_back(std::move(l));
        return out;
    }
    std::vector<std::string> alertEvents() const {
        std::vector<std::string> out;
        for (const Alert& a : alerts.told)
            out.push_back(a.event + (a.ends.empty() ? "" : ":" + a.ends));
        return out;
    }
};

} // namespace cd::test
