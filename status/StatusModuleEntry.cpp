// The status module: StatusServer over libmicrohttpd behind the StatusListener interface,
// loaded by listenForStatus the first time a job asks for a status page.
#include "status/StatusModule.h"
#include "status/StatusServer.h"

namespace cd {
namespace {

class ModuleServer final : public StatusListener {
public:
    ModuleServer(const ListenAddress& address, std::string token, const StatusBoard& board,
                 const Clock& clock, std::string version)
        : server_(address, std::move(token), board, clock, std::move(version)) {}
    const ListenAddress& address() const override { return server_.address(); }

private:
    StatusServer server_;
};

std::unique_ptr<StatusListener> listen(const ListenAddress& address, std::string token,
                                       const StatusBoard& board, const Clock& clock,
                                       std::string version) {
    return std::make_unique<ModuleServer>(address, std::move(token), board, clock,
                                          std::move(version));
}

} // namespace
} // namespace cd

extern "C" __attribute__((visibility("default")))
const cd::StatusModule cd_module_status{cd::StatusModule::kVersion, &cd::listen};
