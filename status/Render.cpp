/*
 * Turns a StatusSnapshot into the three texts the status server sends: the health answer, the
 * metrics and the HTML page. Each function works on the one snapshot it is given, so the figures
 * within an answer belong together, and the current time is passed in, not read here. Text from
 * outside is escaped for its destination, by labelValue in metric labels and by html in the page.
 * Metrics collects the metric lines; italianAge words the ages on the page.
 */
#include "status/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace cd {

namespace {

constexpr const char* kPrefix = "corvane_dravel_";
// Shown as 0 when closed, so a rule can test for 1 from the first scrape on.
// Whole numbers (counts, seconds since the epoch, bytes) in full; others to the last digit.
std::string number(double v) {
    // 40 characters are enough for both formats: a whole number below 1e15 has at most 15 digits
    // and a sign, and %.17g needs at most 24 characters.
    char text[40];
    // 1700000000 comes out in full, while 0.1 becomes 0.10000000000000001, which reads back as the
    // same double. Infinity fails the size test and NaN the equality, so both take the second
    // format.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Escapes the three characters that would break a quoted label value: a backslash, a quote and a
// line feed. The input is read once, so a backslash added here is not escaped again. The
// surrounding quotes are the caller's.
std::string labelValue(const std::string& v) {
    std::string out;
    for (const char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Builds the text by appending, so the order of calls is the order of the output: a metric's
// family comes first, then all its samples, before the next family begins.
class Metrics {
public:
    // The help text goes in as it is, so it must hold no line feed or backslash.
    void family(const std::string& name, const char* type, const char* help) {
        out_ += "# HELP " + std::string(kPrefix) + name + " " + help + "\n";
        out_ += "# TYPE " + std::string(kPrefix) + name + " " + type + "\n";
    }
    // The labels come without braces and with their values already escaped; an empty string leaves
    // the braces out as well.
    void sample(const std::string& name, const std::string& labels, double value) {
        out_ += kPrefix + name + (labels.empty() ? "" : "{" + labels + "}") + " " + number(value) +
                "\n";
    }
    // The snapshot counts each bucket by itself, but the format wants every bucket to include the
    // smaller ones, hence the running sum. With counts 2 and 3 and a total of 6, the buckets read
    // 2, 5 and, for +Inf, 6. There must be at least as many counts as bounds.
    void histogram(const std::string& name, const std::string& labels, const Histogram& h) {
        const std::string comma = labels.empty() ? "" : labels + ",";
        std::uint64_t below = 0;
        for (std::size_t i = 0; i < h.bounds.size(); ++i) {
            below += h.counts[i];
            sample(name + "_bucket", comma + "le=\"" + number(h.bounds[i]) + "\"",
                   static_cast<double>(below));
        }
        // The total also covers values above the last bound, and the format requires +Inf to equal
        // _count, so both are written from h.count.
        sample(name + "_bucket", comma + "le=\"+Inf\"", static_cast<double>(h.count));
        sample(name + "_sum", labels, h.sum);
        sample(name + "_count", labels, static_cast<double>(h.count));
    }
    std::string text() const { return out_; }

private:
    std::string out_;
};

// Both kinds of quote are replaced too, so the result fits element text and quoted attributes
// alike. Other bytes pass unchanged, which keeps UTF-8 characters whole.
std::string html(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string when(std::time_t t) {
    return journalTime(t);
}

// One journal entry as plain text, with a question mark for a missing time. It is not yet escaped
// for HTML: the page does that to the whole line.
std::string line(const JournalEntry& e) {
    std::string text = (e.time ? journalTime(*e.time) : std::string("?")) + " " + e.event;
    for (const JournalField& f : e.fields)
        text += " " + f.key + "=" + journalValue(f.value);
    return text;
}

} // namespace

// Shows the two largest units and drops the rest without rounding. A negative age would come out
// as negative seconds, so the callers in this file clamp to 0 first. The page's script repeats
// these thresholds and units, and the two must change together or the text jumps when the script
// takes over.
std::string italianAge(std::time_t seconds) {
    const auto part = [](std::time_t n, const char* unit) {
        return std::to_string(n) + " " + unit;
    };
    if (seconds < 60) return part(seconds, "s");
    if (seconds < 3600) return part(seconds / 60, "min") + " " + part(seconds % 60, "s");
    // For 7500 s: 7500 / 3600 gives 2 h, and the remaining 300 s / 60 gives 5 min.
    if (seconds < 86400) return part(seconds / 3600, "h") + " " + part(seconds % 3600 / 60, "min");
    return part(seconds / 86400, "g") + " " + part(seconds % 86400 / 3600, "h");
}

StatusAnswer healthAnswer(const StatusSnapshot& s) {
    if (s.alerts.empty()) return {200, "ok\n"};
    // The status code alone tells a monitor that something is open; the body is for whoever looks.
    StatusAnswer a{503, ""};
    for (const OpenStatusAlert& alert : s.alerts)
        a.body += alert.event + (alert.message.empty() ? "" : ": " + alert.message) + "\n";
    return a;
}

std::string metricsText(const StatusSnapshot& s, std::time_t now, const std::string& version) {
    Metrics m;
    m.family("build_info", "gauge", "The program's version, always 1.");
    m.sample("build_info", "version=\"" + labelValue(version) + "\"", 1);
    m.family("start_time_seconds", "gauge", "When this process started, since the epoch.");
    m.sample("start_time_seconds", "", static_cast<double>(s.startedAt));
    m.family("last_publish_timestamp_seconds", "gauge",
             "When the last image was published (the journal's time), since the epoch.");
    // An unknown value gets no sample, since a 0 would read as a publish in 1970. The family's
    // header lines stay.
    if (s.lastPublish) m.sample("last_publish_timestamp_seconds", "", double(*s.lastPublish));
    m.family("photo_age_seconds", "gauge", "The age of the last published photo's file.");
    // A photo file dated later than now counts as age 0, not as a negative age.
    if (s.photoModified)
        m.sample("photo_age_seconds", "", double(std::max<std::time_t>(0, now - *s.photoModified)));
    m.family("publishes_total", "counter", "Runs that published an image, since the start.");
    m.sample("publishes_total", "", double(s.publishes));
    m.family("skips_total", "counter", "Runs that found nothing new, since the start.");
    m.sample("skips_total", "", double(s.skips));
    m.family("failures_total", "counter", "Failures by kind, since the start.");
    for (const auto& [kind, n] : s.failures)
        m.sample("failures_total", "kind=\"" + labelValue(kind) + "\"", double(n));
    m.family("uploads_total", "counter", "Uploads by destination and result, since the start.");
    // Every destination gets all three results, with 0 for one not yet seen, so each series exists
    // before its first upload of that kind. A destination with only 4 ok uploads gives 4, 0 and 0.
    // Another kind of result must be added to this list to appear.
    for (const DestinationStatus& d : s.destinations)
        for (const char* result : {"ok", "failed", "timeout"}) {
            const auto n = d.results.find(result);
            m.sample("uploads_total",
                     "destination=\"" + labelValue(d.name) + "\",result=\"" + result + "\"",
                     n == d.results.end() ? 0.0 : double(n->second));
        }
    m.family("upload_duration_seconds", "histogram", "How long the uploads took.");
    for (const DestinationStatus& d : s.destinations)
        m.histogram("upload_duration_seconds", "destination=\"" + labelValue(d.name) + "\"",
                    d.seconds);
    m.family("cycle_duration_seconds", "histogram", "How long the runs took.");
    m.histogram("cycle_duration_seconds", "", s.cycleSeconds);
    m.family("free_bytes", "gauge", "Free space on the final folder's disk at the last copy.");
    if (s.freeBytes) m.sample("free_bytes", "", double(*s.freeBytes));
    m.family("copies_floor_bytes", "gauge", "The free space the dated copies leave.");
    if (s.floorBytes) m.sample("copies_floor_bytes", "", double(*s.floorBytes));
    m.family("copies_paused", "gauge", "1 while the dated copies wait for free space.");
    m.sample("copies_paused", "", s.copiesPaused ? 1 : 0);
    m.family("alert_open", "gauge", "1 for each alert raised and not yet called off.");
    // Starts from the known events, so that closed ones are reported as 0, and adds open ones
    // missing from that list. The set also merges alerts that share an event: two samples with the
    // same labels would be a duplicate series.
    std::set<std::string> events(kAlertEvents.begin(), kAlertEvents.end());
    for (const OpenStatusAlert& a : s.alerts)
        events.insert(a.event);
    for (const std::string& event : events) {
        const bool open = std::any_of(s.alerts.begin(), s.alerts.end(),
                                      [&](const OpenStatusAlert& a) { return a.event == event; });
        m.sample("alert_open", "event=\"" + labelValue(event) + "\"", open ? 1 : 0);
    }
    return m.text();
}

std::string statusPageHtml(const StatusSnapshot& s, std::time_t now) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"it\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"refresh\" content=\"60\">"
        "<title>Corvane Dravel: stato</title><style>"
        "body{font-family:sans-serif;margin:8px;max-width:40em;background:#fff;color:#111}"
        "h1{font-size:1.3em;margin:0 0 6px}h2{font-size:1.05em;margin:14px 0 4px}"
        "#ultima{display:block;max-width:100%;height:auto;border:1px solid #888}"
        ".ok{color:#060}.allarme{color:#a00;font-weight:bold}"
        "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;"
        "text-align:left}pre{font-size:.75em;white-space:pre-wrap;word-break:break-all}"
        "</style></head><body>\n<h1>Corvane Dravel</h1>\n";
    if (s.alerts.empty())
        page += "<p id=\"stato\" class=\"ok\">Tutto in ordine</p>\n";
    else
        page +=
            "<p id=\"stato\" class=\"allarme\">Allarmi aperti: " + std::to_string(s.alerts.size()) +
            "</p>\n";

    if (s.lastPublish) {
        page += "<img id=\"ultima\" src=\"/latest.jpg\" alt=\"Ultima immagine pubblicata\">\n";
        // Carries the raw publish time and the server's time for the script. If the server says
        // 1000 and the browser 1300, the shift is 300; for a publish at 940, the browser's 1310
        // then gives 1310 - 300 - 940 = 70, shown as 1 min 10 s.
        page += "<p>Ultima pubblicazione: <time datetime=\"" + when(*s.lastPublish) + "\">" +
                when(*s.lastPublish) + "</time>, <span id=\"eta\" data-pubblicata=\"" +
                std::to_string(*s.lastPublish) + "\" data-ora=\"" + std::to_string(now) + "\">" +
                italianAge(std::max<std::time_t>(0, now - *s.lastPublish)) + " fa</span>";
        if (!s.lastPhoto.empty()) page += "; foto <b>" + html(s.lastPhoto) + "</b>";
        if (s.photoModified)
            page += ", scattata " + italianAge(std::max<std::time_t>(0, now - *s.photoModified)) +
                    " fa";
        page += "</p>\n";
    } else {
        // Has the id but no data-pubblicata, which makes the script stop before it starts its
        // timers.
        page += "<p id=\"eta\">Nessuna immagine pubblicata finora</p>\n";
    }

    page += "<h2>Allarmi</h2>\n";
    if (s.alerts.empty()) {
        page += "<p id=\"allarmi\">Nessun allarme aperto</p>\n";
    } else {
        page += "<ul id=\"allarmi\">\n";
        for (const OpenStatusAlert& a : s.alerts) {
            page += "<li><b>" + html(a.event) + "</b>";
            // An alert without a start time is still listed, just without the date.
            if (a.since) page += " dal " + when(*a.since);
            if (!a.message.empty()) page += ": " + html(a.message);
            page += "</li>\n";
        }
        page += "</ul>\n";
    }

    page += "<h2>Destinazioni</h2>\n";
    if (s.destinations.empty()) {
        page += "<p id=\"destinazioni\">Nessun caricamento finora</p>\n";
    } else {
        page += "<table id=\"destinazioni\"><tr><th>Destinazione</th><th>Ultimo caricamento</th>"
                "<th>Esito</th></tr>\n";
        for (const DestinationStatus& d : s.destinations) {
            page += "<tr><td>" + html(d.name) + "</td><td>" +
                    (d.lastAt ? when(*d.lastAt) + " (" +
                                    italianAge(std::max<std::time_t>(0, now - *d.lastAt)) + " fa)"
                              : std::string("mai")) +
                    "</td><td class=\"" + (d.lastOk ? "ok" : "allarme") + "\">" +
                    (d.lastOk ? "riuscito" : "non riuscito") +
                    (d.lastOutcome.empty() ? "" : " (" + html(d.lastOutcome) + ")") +
                    "</td></tr>\n";
        }
        page += "</table>\n";
    }

    page += "<h2>Giornale</h2>\n<pre id=\"giornale\">";
    // Walks backwards, so the snapshot's last line stands at the top.
    for (auto e = s.lines.rbegin(); e != s.lines.rend(); ++e)
        page += html(line(*e)) + "\n";
    page += "</pre>\n";
    // The age counts from the server's moment, shifted by the browser's clock; the image comes
    // again every 30 s (the query only passes the browser's cache).
    page += "<script>(function(){var e=document.getElementById('eta');"
            "var p=e&&e.getAttribute('data-pubblicata');if(!p)return;"
            "var d=Date.now()/1000-Number(e.getAttribute('data-ora'));"
            "function eta(s){function q(n,u){return Math.floor(n)+' '+u}"
            "if(s<60)return q(s,'s');if(s<3600)return q(s/60,'min')+' '+q(s%60,'s');"
            "if(s<86400)return q(s/3600,'h')+' '+q(s%3600/60,'min');"
            "return q(s/86400,'g')+' '+q(s%86400/3600,'h')}"
            "setInterval(function(){e.textContent=eta(Math.max(0,"
            "Math.floor(Date.now()/1000-d-Number(p))))+' fa'},1000);"
            "var i=document.getElementById('ultima');"
            "setInterval(function(){i.src='/latest.jpg?'+Date.now()},30000)})();</script>\n"
            "</body></html>\n";
    return page;
}

} // namespace cd
