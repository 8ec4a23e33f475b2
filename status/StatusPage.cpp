/*
 * Keeps the status server in step with the settings. configure records the wanted address and
 * token and drops the old server; attempt then starts a new one, or arms a timer that calls
 * attempt again.
 */
#include "status/StatusPage.h"

#include "platform/sys/Error.h"

#ifndef CD_VERSION
#define CD_VERSION "unknown"
#endif

namespace cd {

StatusPage::StatusPage(EventLoop& loop, const Clock& clock, Journal& journal,
                       const StatusBoard& board, std::function<void(const std::string&)> tell)
    : loop_(loop), clock_(clock), journal_(journal), board_(board), tell_(std::move(tell)),
      retry_(loop.createTimer([this] { attempt(); })) {}

StatusPage::~StatusPage() {
    // The server goes first, as it was given references to the board and the clock. The timer's
    // callback holds this object, so it must not outlive it.
    server_.reset();
    loop_.destroyTimer(retry_);
}

void StatusPage::configure(const AdvancedSettings& advanced,
                           const std::optional<ListenAddress>& address) {
    const std::optional<ListenAddress> wanted = address ? address : advanced.statusAddress;
    // With nothing changed, a running server is left alone; a wanted one that is not running is
    // tried again at once.
    if (wanted == address_ && advanced.statusToken == token_ && (server_ || !wanted)) return;
    // Must come before the new start: when only the token changes, the old server still holds the
    // same port.
    server_.reset();
    // attempt dereferences address_, so no retry may stay pending once the address is cleared.
    loop_.stopTimer(retry_);
    address_ = wanted;
    token_ = advanced.statusToken;
    lastFailure_.clear();
    if (!address_) return;
    if (!address_->loopback && token_.empty()) {
        // Said, not retried: only a change of the settings mends it.
        journal_.write("status-page-unavailable",
                       {{"listen", address_->text()}, {"reason", kStatusNeedsToken}});
        tell_("status page on " + address_->text() + " not started: " + kStatusNeedsToken);
        return;
    }
    attempt();
}

void StatusPage::attempt() {
    loop_.stopTimer(retry_);
    try {
        server_ = listenForStatus(*address_, token_, board_, clock_, CD_VERSION);
    } catch (const Error& e) {
        // A repeated failure with the same reason is retried silently; a different reason is
        // reported again.
        if (e.what() != lastFailure_) {
            lastFailure_ = e.what();
            journal_.write("status-page-unavailable", {{"listen", address_->text()},
                                                       {"reason", lastFailure_},
                                                       {"retry", std::int64_t{kRetryMs / 1000}}});
            tell_("status page on " + address_->text() + " not available: " + lastFailure_ +
                  "; tried again every minute");
        }
        loop_.startTimer(retry_, kRetryMs);
        return;
    }
    lastFailure_.clear();
    journal_.write("status-page", {{"listen", address_->text()}});
}

} // namespace cd
