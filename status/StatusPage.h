#pragma once

#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "reporting/Journal.h"
#include "reporting/StatusBoard.h"
#include "settings/Advanced.h"
#include "status/StatusModule.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cd {

// A front end's status page: the server started, moved or stopped as the settings say, on the
// front end's event loop. What becomes of it goes to the journal and to `tell` (stderr):
//
//   status-page              listen= the address it now answers on
//   status-page-unavailable  listen=, reason= why it cannot (a port taken, an address not
//                            there, one other than loopback without a token), retry=60 when
//                            it is tried again each minute
//
// each once until it changes; publishing goes on either way.
class StatusPage {
public:
    static constexpr std::uint32_t kRetryMs = 60'000;

    StatusPage(EventLoop& loop, const Clock& clock, Journal& journal, const StatusBoard& board,
               std::function<void(const std::string&)> tell);
    ~StatusPage();
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;

    // The [Avanzate] settings in force from now on (Stato, StatoToken); `address`, when given,
    // comes before Stato (the publisher's --status). The same address and token keep the
    // server as it is.
    void configure(const AdvancedSettings& advanced,
                   const std::optional<ListenAddress>& address = std::nullopt);

    bool serving() const { return server_ != nullptr; }

private:
    void attempt();

    EventLoop& loop_;
    const Clock& clock_;
    Journal& journal_;
    const StatusBoard& board_;
    std::function<void(const std::string&)> tell_;
    EventLoop::TimerId retry_;
    std::optional<ListenAddress> address_;
    std::string token_;
    std::unique_ptr<StatusListener> server_;
    std::string lastFailure_; // told once until it changes
};

} // namespace cd
