/*
 * Judges whether a public address serves a recently uploaded image. The caller supplies the time
 * and the order: uploaded for an image sent, then, once due agrees, began, fetchAsVisitor and
 * judge. The queue of sent hashes links uploaded to judge, and both trim it through forgetOld.
 */
#include "upload/PublicCheck.h"

#include "platform/sys/Error.h"
#include "upload/CurlModule.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

namespace cd {

VisitorView fetchAsVisitor(const std::string& url, const UploadTimeouts& timeouts,
                           const std::atomic<bool>& abort) {
    try {
        return curlModule().fetchAsVisitor(url, timeouts, abort);
    } catch (const Error& e) {
        // Told as any other fetch that got no answer.
        VisitorView view;
        view.error = e.what();
        return view;
    }
}

void PublicCheck::uploaded(std::uint64_t hash, std::int64_t nowMs) {
    sent_.push_back({hash, nowMs});
    uploadedSince_ = true;
    forgetOld(nowMs);
}

bool PublicCheck::due(std::int64_t nowMs) const {
    return uploadedSince_ && (!lastBeganMs_ || nowMs - *lastBeganMs_ >= kIntervalMs);
}

void PublicCheck::began(std::int64_t nowMs) {
    lastBeganMs_ = nowMs;
    // Cleared when the fetch begins, not when it ends, so an upload that finishes meanwhile makes
    // another fetch due.
    uploadedSince_ = false;
}

PublicCheck::Verdict PublicCheck::judge(const VisitorView& view, std::int64_t nowMs) {
    forgetOld(nowMs);
    // A view without a hash is Stale too; view.error tells a missing answer from an old image.
    if (!view.hash) return Verdict::Stale;
    const bool seen = std::any_of(sent_.begin(), sent_.end(),
                                  [&](const Sent& s) { return s.hash == *view.hash; });
    return seen ? Verdict::Current : Verdict::Stale;
}

// The newest stays, however old: it is what the public copy should be.
void PublicCheck::forgetOld(std::int64_t nowMs) {
    // Only the front is tested, so times must not run backwards. With a window of 600000, at
    // 700000 an image sent at 100000 stays and one sent at 99999 goes.
    while (sent_.size() > 1 && (nowMs - sent_.front().atMs > windowMs_ || sent_.size() > kMaxKept))
        sent_.pop_front();
}

std::vector<std::pair<std::string, std::string>> visitorFields(const VisitorView& view) {
    if (!view.error.empty()) return {{"error", view.error}};
    std::vector<std::pair<std::string, std::string>> fields = {
        {"status", std::to_string(view.status)}, {"bytes", std::to_string(view.length)}};
    if (!view.lastModified.empty()) fields.emplace_back("last-modified", view.lastModified);
    if (!view.age.empty()) fields.emplace_back("age", view.age);
    return fields;
}

} // namespace cd
