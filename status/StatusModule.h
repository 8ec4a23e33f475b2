#pragma once

#include "platform/sys/Clock.h"
#include "reporting/StatusBoard.h"
#include "settings/Advanced.h"

#include <memory>
#include <string>

namespace cd {

// A status server listening (StatusServer, whose header says what it answers), as the
// front end's StatusPage holds it: the server and libmicrohttpd are the status module
// (`cd_module_status`), loaded the first time a job asks for a status page.
class StatusListener {
public:
    virtual ~StatusListener() = default;
    virtual const ListenAddress& address() const = 0;
};

struct StatusModule {
    static constexpr int kVersion = 1;
    int version = kVersion;
    // As StatusServer's constructor.
    std::unique_ptr<StatusListener> (*listen)(const ListenAddress& address, std::string token,
                                              const StatusBoard& board, const Clock& clock,
                                              std::string version) = nullptr;
};

// A StatusServer through the status module, loaded on first use. Throws cd::Error naming the
// module when it cannot be loaded, or as StatusServer's constructor does.
std::unique_ptr<StatusListener> listenForStatus(const ListenAddress& address, std::string token,
                                                const StatusBoard& board, const Clock& clock,
                                                std::string version);

} // namespace cd
