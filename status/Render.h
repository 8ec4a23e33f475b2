#pragma once

#include "reporting/StatusBoard.h"

#include <ctime>
#include <string>

namespace cd {

// What a route answers: its status and its text.
struct StatusAnswer {
    unsigned status = 200;
    std::string body;
};

// /health: 503 with the open alerts, one a line ("stale: Nessuna nuova foto ..."), while any is
// open; otherwise 200 with "ok".
StatusAnswer healthAnswer(const StatusSnapshot& s);

// /metrics in Prometheus's text format (version 0.0.4), every name beginning corvane_dravel_.
std::string metricsText(const StatusSnapshot& s, std::time_t now, const std::string& version);

// / : the page a person reads on a phone, in Italian, with no outside asset: the latest image
// (/latest.jpg), its age, the open alerts, each destination's last upload and the journal's last
// lines. It refreshes itself; with JavaScript the age counts every second and the image is
// fetched again without a reload.
std::string statusPageHtml(const StatusSnapshot& s, std::time_t now);

// An age in Italian's short units: "45 s", "3 min 12 s", "2 h 5 min", "3 g 4 h".
std::string italianAge(std::time_t seconds);

} // namespace cd
