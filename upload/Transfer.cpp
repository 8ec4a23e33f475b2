#include "upload/Transfer.h"

#include "upload/SchemeTransfers.h"

namespace cd {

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
