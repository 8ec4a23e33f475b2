#include "upload/Transfer.h"

#include "upload/SchemeTransfers.h"

#include <cstdlib>

namespace cd {

std::string homeFolder(const TransferEnvironment& environment) {
    if (!environment.home.empty()) return environment.home;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::unique_ptr<Transfer> makeTransfer(const Destination& destination,
                                       const UploadTimeouts& timeouts,
                                       const TransferEnvironment& environment) {
    switch (destination.scheme) {
    case UploadScheme::Sftp:
        return makeSftpTransfer(destination, timeouts, environment);
    case UploadScheme::File:
        return makeFileTransfer(destination);
    default:
        return makeCurlTransfer(destination, timeouts, environment);
    }
}

} // namespace cd
