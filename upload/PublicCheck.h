#pragma once

#include "upload/Destination.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cd {

// What a visitor was given at the public address.
struct VisitorView {
    std::string error; // why no answer came (no connection, the time limit); empty: one came
    long status = 0;   // the HTTP status of the answer
    std::optional<std::uint64_t> hash; // photoHash of the body of a 200 answer
    std::int64_t length = 0;           // the body's bytes
    std::string lastModified, age;     // the answer's headers, empty when absent
};

// Fetches `url` as a browser would: a plain GET, no header that asks a cache to go to the
// origin (a cache that serves visitors an old copy must serve it to us too). TLS is verified;
// http and https only, a few redirects at most, bounded in time and in size. Blocking; ends
// early ("aborted") once `abort` is set.
VisitorView fetchAsVisitor(const std::string& url, const UploadTimeouts& timeouts,
                           const std::atomic<bool>& abort);

// The public check's rules, in the loop's time: the images uploaded lately, when the next
// fetch is due, and whether what a visitor saw is one of them. A cache lagging a few periods
// still serves an image of the window; one that matches none of them is stale.
class PublicCheck {
public:
    // At most one fetch a minute, however often the uploads end.
    static constexpr std::int64_t kIntervalMs = 60'000;
    // The window when AllarmeMinuti is unset: an image this old is no lag any more.
    static constexpr std::int64_t kDefaultWindowMs = 10 * 60'000;
    // The images kept at most, whatever the window (uploads a second apart for an hour).
    static constexpr std::size_t kMaxKept = 4096;

    enum class Verdict { Current, Stale };

    // `windowMs` 0: kDefaultWindowMs.
    void setWindowMs(std::int64_t windowMs) {
        windowMs_ = windowMs > 0 ? windowMs : kDefaultWindowMs;
    }
    // An image with these bytes reached a destination at `nowMs`.
    void uploaded(std::uint64_t hash, std::int64_t nowMs);
    // Whether a fetch may start now: an image was uploaded since the last fetch began, and
    // that was kIntervalMs ago or more. `began` says one begins.
    bool due(std::int64_t nowMs) const;
    void began(std::int64_t nowMs);
    // What `view` shows at `nowMs`: Current when its bytes are those of an image uploaded in
    // the window (the newest uploaded always counts), else Stale.
    Verdict judge(const VisitorView& view, std::int64_t nowMs);

private:
    struct Sent {
        std::uint64_t hash;
        std::int64_t atMs;
    };
    void forgetOld(std::int64_t nowMs);

    std::int64_t windowMs_ = kDefaultWindowMs;
    std::deque<Sent> sent_; // oldest first
    std::optional<std::int64_t> lastBeganMs_;
    bool uploadedSince_ = false;
};

// The check's fields for the journal and the alert: status=, bytes=, last-modified=, age=, or
// error= when no answer came.
std::vector<std::pair<std::string, std::string>> visitorFields(const VisitorView& view);

} // namespace cd
